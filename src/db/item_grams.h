#pragma once
// The keys of the conversation items' search index: every two-character and three-character piece
// of the stored text, and longer pieces chosen by the text alone, so that a query's own longer
// pieces are found in every text that holds the query. Characters are read and compared as the
// LIKE operator reads them (ASCII letters folded), so an item the LIKE matches holds every key of
// the query.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace pelko::db {

// The index's tokenizer name, registered on every connection.
inline constexpr const char* kItemGramsTokenizer = "item_grams";

// The characters of `text` up to its first NUL, each as the LIKE operator decodes it (malformed
// sequences included), with ASCII capitals made small.
std::vector<std::uint32_t> like_chars(std::string_view text);

// A key as the index stores it, for a piece of at least two characters: 48 bits of a hash of the
// piece in eight characters of [0-9A-Za-z_-]. Two pieces may share a key, which only adds
// candidates that the LIKE then drops.
std::string gram_key(const std::uint32_t* chars, std::size_t count);

// Calls `emit(begin, length)` for every piece of `chars` the index keeps beyond the
// two-character ones: every three-character piece, and each longer piece whose two-character
// ends both weigh more than every two-character piece inside it. Whether a piece is kept depends
// on the piece alone.
template <typename Emit>
void for_each_long_gram(const std::vector<std::uint32_t>& chars, Emit&& emit);

// The keys of the query for a match expression: none under two characters; its one key for two;
// otherwise the longest kept pieces (longer ones are rarer) and a few three-character ones.
std::vector<std::string> query_gram_keys(std::string_view query);

// Moves the queued changes of conversation items into the search index, in their order, in one
// step; to be called under the database lock before the index is read.
Result<void> flush_item_search(Connection& conn);

// Adds the tokenizer to the connection.
int register_item_grams(sqlite3* db);

// A two-character piece's weight: pieces holding ASCII white space, punctuation or a control
// character weigh less than the others, so kept pieces tend to span the joins between words.
std::uint32_t bigram_weight(std::uint32_t a, std::uint32_t b);

template <typename Emit>
void for_each_long_gram(const std::vector<std::uint32_t>& chars, Emit&& emit) {
  if (chars.size() < 3) return;
  const std::size_t pairs = chars.size() - 1;
  // The pieces starting before `b` whose weight exceeds every weight after them: from each such
  // piece to `b` is a kept gram when nothing between weighs as much as `b`'s.
  std::vector<std::pair<std::size_t, std::uint32_t>> stack;
  for (std::size_t b = 0; b < pairs; ++b) {
    const std::uint32_t w = bigram_weight(chars[b], chars[b + 1]);
    while (!stack.empty() && stack.back().second < w) {
      emit(stack.back().first, b - stack.back().first + 2);
      stack.pop_back();
    }
    if (!stack.empty()) {
      emit(stack.back().first, b - stack.back().first + 2);
      if (stack.back().second == w) stack.pop_back();
    }
    stack.emplace_back(b, w);
  }
}

}  // namespace pelko::db
