#pragma once
// The one way runs and approvals tell the web UI that a thread changed.
#include <memory>
#include <string_view>
#include <utility>

#include "db/records.h"
#include "platform/json.h"

namespace pelko::db {

class RunEventSink {
 public:
  virtual ~RunEventSink() = default;
  // "thread-item" with the item.
  virtual void item_added(const ThreadItem& item) = 0;
  // The same, for an item given without its data's value (`item.data` is left null): `data_json`
  // is the data as written to its row, for a sink that can send those bytes on rather than write
  // the data again. By default the data is read back from that text.
  virtual void item_stored(const ThreadItem& item, std::string_view data_json) {
    ThreadItem whole = item;
    if (auto data = parse_json(data_json)) whole.data = std::move(*data);
    item_added(whole);
  }
  // "thread-delta" with the thread id and partial text.
  virtual void delta(std::string_view thread_id, std::string_view text) = 0;
  // "thread-updated" with the thread.
  virtual void thread_updated(const Thread& thread) = 0;
  // "thread-waiting" with the thread id and whether the agent waits for the person.
  virtual void waiting(std::string_view thread_id, bool waiting) = 0;
};

using RunEventSinkPtr = std::shared_ptr<RunEventSink>;

}  // namespace pelko::db
