// Starting turns, stopping them and creating threads, in process with the scripted fake agent
// standing in for `claude` and `codex`.
#include "runs/turn.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "runs/run_driver.h"
#include "runs/thread_create.h"
#include "runs_support.h"
#include "support/procfs.h"

namespace pelko::runs {
namespace {

using pelko::testing::ScopedEnv;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeAgentDir;
using ::testing::HasSubstr;
using testing::lines;
namespace fs = std::filesystem;

// The closing line of a scripted turn. On its own it is enough for the turn to settle, so tests
// that do not care about the output script nothing else.
const Json kSuccess = {{"type", "result"},      {"subtype", "success"}, {"is_error", false},
                       {"total_cost_usd", 0.5}, {"duration_ms", 1},     {"usage", Json::object()}};

// Splits at newlines without an empty last entry for a trailing one, but keeps empty lines in the
// middle: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty list.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    // A last line without a newline ends at the end of the text. start then becomes size + 1,
    // which ends the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Forwards to a recording sink and notes the process group the registry held for the thread
// when the turn's first event arrived (0 with a run without one, -1 without a run).
class ProbingSink final : public db::RunEventSink {
 public:
  ProbingSink(RunRegistryPtr registry, std::shared_ptr<testing::RecordingSink> inner)
      : registry_(std::move(registry)), inner_(std::move(inner)) {}
  // Like the other overrides, this probes before it forwards. The inner sink is what wakes
  // wait_settled, so the group is already noted when a waiting test goes on to read first_group().
  void item_added(const db::ThreadItem& item) override {
    probe(item.thread_id);
    inner_->item_added(item);
  }
  void delta(std::string_view thread_id, std::string_view text) override {
    probe(thread_id);
    inner_->delta(thread_id, text);
  }
  void thread_updated(const db::Thread& thread) override {
    probe(thread.id);
    inner_->thread_updated(thread);
  }
  void waiting(std::string_view thread_id, bool waiting) override {
    probe(thread_id);
    inner_->waiting(thread_id, waiting);
  }
  // Empty until an event has arrived. Events may come from another thread than the test's, hence
  // the lock and the copy.
  std::optional<std::int32_t> first_group() const {
    std::lock_guard lock(mutex_);
    return first_group_;
  }

 private:
  // Holds mutex_ while it takes the registry's run lock, so two events arriving together cannot
  // both count as the first.
  void probe(std::string_view thread_id) {
    std::lock_guard lock(mutex_);
    // Later events must not overwrite the answer: by the last one the run may already be
    // unregistered, which would turn a good group into -1.
    if (first_group_) return;
    auto runs = registry_->lock_runs();
    auto it = (*runs)->find(thread_id);
    first_group_ = it == (*runs)->end() ? -1 : it->second.pgid;
  }

  RunRegistryPtr registry_;
  std::shared_ptr<testing::RecordingSink> inner_;
  mutable std::mutex mutex_;  // guards first_group_
  std::optional<std::int32_t> first_group_;
};

// Points both agent programs, the home, data and workspace folders and TMPDIR at places of the
// test's own, so a turn runs the fake agent and touches nothing of the user's.
class Turns : public testing::StoreWithThread {
 protected:
  // The base goes first because the database, sink and registry the tests use come from it. TMPDIR
  // gets a folder apart from the data folder, so a test can prove that a turn left no private file
  // behind by checking that it is empty.
  void SetUp() override {
    StoreWithThread::SetUp();
    env_.emplace_back("PELKO_DESKTOP_CLAUDE_BIN", testing::kFakeAgent.string());
    env_.emplace_back("PELKO_DESKTOP_CODEX_BIN", testing::kFakeAgent.string());
    env_.emplace_back("FAKE_AGENT_DIR", agent_.path().string());
    env_.emplace_back("XDG_DATA_HOME", data_.path().string());
    env_.emplace_back("HOME", (data_.path() / "home").string());
    env_.emplace_back("PELKO_WORKSPACES", (data_.path() / "workspaces").string());
    env_.emplace_back("TMPDIR", tmp_.path().string());
    for (const auto& [k, v] : env_) scoped_.push_back(std::make_unique<ScopedEnv>(k, v));
  }
  // Order matters when a test has pushed a second value for a variable that SetUp already set, as
  // the refusal tests do with the agent programs. Undone oldest first, the variable would end with
  // the fixture's value instead of the one from before the test.
  void TearDown() override {
    // Newest first, so each variable gets back the value it had before the test.
    while (!scoped_.empty()) scoped_.pop_back();
  }

  // Tests that need cloud MCP access or another sink change the returned request before they start
  // it.
  TurnRequest request(const std::string& text, const std::string& id = "t1") {
    return TurnRequest{registry_, db_, sink_, id, text, std::nullopt};
  }

  // The callback answers no cloud access, so threads made through these services start without it.
  ThreadServices services() {
    return ThreadServices{registry_, db_, sink_,
                          [] { return std::optional<agent::CloudMcpAccess>(); }};
  }

  // The arguments the fake agent was given in its nth turn, counted from 1. They are stored one to
  // a line, so an argument that holds newlines comes back as several entries; long text is better
  // matched against the raw file.
  std::vector<std::string> args(int turn) { return split_lines(agent_.get(turn, "args")); }

  FakeAgentDir agent_;
  pelko::testing::TempFolder tmp_;
  std::vector<std::pair<std::string, std::string>> env_;
  // The newest entry for a variable is the one in force, so a test overrides a value by pushing
  // another.
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

// Follows one thread through two turns. The surrounding white space goes, the inner newline stays,
// and the title is the first line of what is left: "Hello there".
TEST_F(Turns, ATurnStartsTheProgramWithTheTrimmedMessageAndSettles) {
  // The session id told here must come back as the argument of --resume in the second turn below.
  agent_.set(1, "out",
             lines({{{"type", "system"}, {"subtype", "init"}, {"session_id", "s-9"}}, kSuccess}));
  auto started = start_turn(request("  \n  Hello there\nsecond line \n\t"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->status, "running");
  EXPECT_FALSE(started->unread);
  EXPECT_EQ(started->title, "Hello there");

  // start_turn returns while the program is still at work, so its files, the items and the final
  // status can be read only after this wait.
  auto settled = sink_->wait_settled("t1");
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["status"], "done");
  EXPECT_EQ((*settled)["session_id"], "s-9");
  // The program got exactly the trimmed bytes, in the thread's folder.
  EXPECT_EQ(agent_.get(1, "stdin"), "Hello there\nsecond line");
  EXPECT_EQ(agent_.get(1, "cwd"), project_dir_.string() + "\n");
  auto a = args(1);
  EXPECT_THAT(a, Contains("stream-json"));
  EXPECT_THAT(a, Contains("acceptEdits"));
  EXPECT_THAT(a, ::testing::Not(Contains("--mcp-config")));
  EXPECT_THAT(agent_.get(1, "args"), HasSubstr("works across the entire namespace this machine"));

  EXPECT_THAT(item_kinds(), ElementsAre("user", "result"));
  // Compared as text, so the key and the escaped newline have to match byte for byte.
  EXPECT_EQ(dump(items()[0].data), R"({"text":"Hello there\nsecond line"})");
  auto names = sink_->names();
  // Only the first two events have a fixed place: the user's message is told before the thread is
  // shown as running.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "thread-item:user");
  EXPECT_EQ(names[1], "thread-updated");
  EXPECT_EQ(sink_->events()[1].payload["status"], "running");
  // The run must be gone by the time the turn has settled, or the next start_turn would be refused
  // as still working.
  EXPECT_FALSE(registry_->run_is_registered("t1"));

  // A thread with a title keeps it; the next turn resumes the session.
  agent_.set(2, "out", lines({kSuccess}));
  // Drops the first turn's events, so that the wait below cannot be met by the status that turn
  // ended with.
  sink_->clear();
  ASSERT_TRUE(start_turn(request("Another one")));
  ASSERT_TRUE(sink_->wait_settled("t1"));
  EXPECT_EQ(thread().title, "Hello there");
  EXPECT_THAT(args(2), Contains("--resume"));
  EXPECT_THAT(args(2), Contains("s-9"));
}

TEST_F(Turns, TheRunIsRegisteredWithItsGroupBeforeTheTurnIsTold) {
  agent_.set(1, "out", lines({kSuccess}));
  // Wraps the usual sink, so sink_ still records everything and can be waited on.
  auto probing = std::make_shared<ProbingSink>(registry_, sink_);
  auto req = request("Hello");
  req.sink = probing;
  ASSERT_TRUE(start_turn(req));
  ASSERT_TRUE(sink_->wait_settled("t1"));
  ASSERT_TRUE(probing->first_group());
  // The program leads its own process group, so the group's id is its pid. A 0 here would mean
  // that the first event came before the group was stored, and -1 before the run was registered; a
  // stop at that moment could not reach the program.
  EXPECT_EQ(*probing->first_group(), std::stoi(agent_.get(1, "pid")));
  EXPECT_FALSE(registry_->run_is_registered("t1"));
}

// Each case sets up one cause of refusal and expects its message, with no item, event or status
// change. The first case also has an empty message and still gets the update error, which shows
// that the update is checked before the text.
TEST_F(Turns, RefusalsComeInOrderAndWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
    std::string error;
  };
  const std::string gone = (data_.path() / "gone").string();
  const std::vector<Case> cases = {
      {"update installing", [&] { **registry_->lock_installing_update() = true; }, "",
       kInstallingUpdate},
      {"blank message", [] {}, " \n\t ", kWriteFirst},
      {"still running", [&] { (**registry_->lock_runs())["t1"] = runs::Run{}; }, "hi",
       kStillWorking},
      {"folder gone", [&] { sql("UPDATE threads SET cwd = '" + gone + "'"); }, "hi",
       kThreadFolderGone + gone},
      {"unknown agent", [&] { sql("UPDATE threads SET provider = 'gemini'"); }, "hi",
       "Pelko Desktop does not know the agent \"gemini\"."},
      {"unknown effort", [&] { sql("UPDATE threads SET effort = 'ultra'"); }, "hi",
       "Unknown effort level for this provider."},
      {"not installed",
       [&] { scoped_.push_back(std::make_unique<ScopedEnv>("PELKO_DESKTOP_CLAUDE_BIN", gone)); },
       "hi", "Claude Code is not installed on this machine (no `claude` command was found)."},
      {"cannot start",
       [&] {
         // The file exists and may be executed, but its interpreter does not exist. The system
         // reports that as "No such file or directory" too, so this reaches the start itself and
         // fails there, unlike the case before it, where the program is not found at all.
         fs::path bad = data_.path() / "bad-agent";
         pelko::testing::write_text(bad, "#!/nonexistent/interpreter\n");
         fs::permissions(bad, fs::perms::owner_all);
         // Covers the missing path pushed by the case before; both stay until TearDown.
         scoped_.push_back(std::make_unique<ScopedEnv>("PELKO_DESKTOP_CLAUDE_BIN", bad.string()));
       },
       "hi", "Claude Code could not be started: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = start_turn(request(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(thread().status, "idle");
    EXPECT_TRUE(sink_->events().empty());
    // That case puts a run in the registry itself, so finding one there proves nothing. The
    // string_view makes this compare the characters and not the pointers.
    if (c.name != std::string_view("still running")) {
      EXPECT_FALSE(registry_->run_is_registered("t1"));
    }
    // Undo this case's cause, keeping the ones that come later in the order.
    **registry_->lock_installing_update() = false;
    registry_->lock_runs().value()->clear();
    // Written after each case, changed or not, so the next one starts from a thread that has only
    // its own fault.
    sql("UPDATE threads SET cwd = '" + project_dir_.string() +
        "', provider = 'claude', effort = ''");
  }
  // No case got as far as a running agent, and none left a private file in TMPDIR.
  EXPECT_FALSE(fs::exists(agent_.path() / "turns"));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// The agent ignores SIGTERM and hangs, so only the kill after the grace can end it. The test
// checks what goes at once (the settings file) and what has to wait for the program's end (the
// final status, the items, the registry entry).
TEST_F(Turns, StopEndsAProgramThatIgnoresSigtermAfterTheGrace) {
  agent_.set(1, "noterm");
  agent_.set(1, "hang");
  // A tool call without a result, so its item is still running when the stop comes and has to be
  // closed with the turn.
  agent_.set(1, "out",
             lines({{{"type", "assistant"},
                     {"message",
                      {{"content", {{{"type", "tool_use"}, {"id", "x"}, {"name", "Bash"}}}}}}}}));
  auto req = request("Wait");
  // This access is what makes the turn write a settings file and pass --mcp-config.
  req.cloud_mcp = agent::CloudMcpAccess{"http://127.0.0.1:9/mcp", "cloud-token"};
  ASSERT_TRUE(start_turn(req));
  // Waits for the agent's own mark, so the stop meets a program that is already up and not one
  // still starting.
  ASSERT_TRUE(agent_.wait_for(1, "waiting"));
  // The private settings file exists while the turn runs, readable by its owner only.
  auto a = args(1);
  auto flag = std::find(a.begin(), a.end(), "--mcp-config");
  ASSERT_NE(flag, a.end());
  // The path is the argument after the flag. The check above must come first, since there is
  // nothing to step past when the flag is missing.
  fs::path settings = *(flag + 1);
  EXPECT_EQ(settings.parent_path(), tmp_.path());
  struct stat st;
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // The mask leaves out the file type bits of st_mode; 0600 is read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_run(*registry_, "t1"));
  // The file goes with the stop itself, while the program is still alive in its grace time.
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(stop_run(*registry_, "t1"));  // a second stop repeats harmlessly
  auto settled = sink_->wait_settled("t1", std::chrono::seconds(20));
  ASSERT_TRUE(settled);
  auto took = std::chrono::steady_clock::now() - stopped_at;
  // A program that had ended on SIGTERM would settle far sooner, so the lower bound shows that it
  // was given the grace before the kill.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ((*settled)["status"], "stopped");
  EXPECT_THAT(item_kinds(), ElementsAre("user", "tool", "result"));
  EXPECT_EQ(items()[1].data["status"], "stopped");
  EXPECT_EQ(items()[2].data["status"], "stopped");
  EXPECT_FALSE(testing::process_alive(std::stoi(agent_.get(1, "pid"))));
  // With the program ended its run is unregistered, so there is nothing left to stop and the
  // answer turns to false.
  EXPECT_FALSE(stop_run(*registry_, "t1"));
}

// The counterpart of the test above: the same hang, but SIGTERM is not ignored, so the turn has to
// settle without the grace running out.
TEST_F(Turns, StopOfAProgramThatHonoursSigtermIsQuick) {
  agent_.set(1, "hang");
  ASSERT_TRUE(start_turn(request("Wait")));
  ASSERT_TRUE(agent_.wait_for(1, "waiting"));
  // While it runs, the program's group has its private record, and the program has the token.
  const fs::path groups = data_.path() / "com.pelko.desktop" / db::kRunGroupsFolder;
  // Read while the agent waits: the record exists only as long as the run does.
  std::vector<fs::path> records;
  for (const auto& e : fs::directory_iterator(groups)) records.push_back(e.path());
  ASSERT_EQ(records.size(), 1u);
  auto record = Json::parse(db::testing::read_file(records[0]));
  const int pid = std::stoi(agent_.get(1, "pid"));
  EXPECT_EQ(record["pgid"], pid);
  // The variable in the live process must carry the same token as the record, which ties the two
  // together beyond the pid. If the process cannot be read, the text is empty and the next check
  // fails without an exception.
  const std::string environ = pelko::testing::proc::read(pid, "environ").value_or("");
  EXPECT_THAT(environ, HasSubstr(std::string(process::kGroupTokenVariable) + "=" +
                                 record["token"].get<std::string>()));
  auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_run(*registry_, "t1"));
  auto settled = sink_->wait_settled("t1", std::chrono::seconds(20));
  ASSERT_TRUE(settled);
  // Below the 2.9 seconds that the test above needs at least, so the first signal alone ended the
  // program.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(2));
  EXPECT_EQ((*settled)["status"], "stopped");
  EXPECT_FALSE(stop_run(*registry_, "idle-thread"));
  // The record went with the run.
  EXPECT_TRUE(fs::is_empty(groups));
}

// The database refuses the user's message after the program was started. The turn has to undo all
// it began: the process, the private file, the registered run and the running status.
TEST_F(Turns, AFailureAfterTheProgramStartedLeavesNoRunningThread) {
  // Only items of kind 'user' are refused, so the notice that tells of the failure can still be
  // stored. A TEMP trigger is seen only by the connection that made it, so this has to run on the
  // one the turn writes with.
  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON items WHEN NEW.kind = 'user' "
      "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  auto req = request("Hi");
  req.cloud_mcp = agent::CloudMcpAccess{"http://127.0.0.1:9/mcp", "cloud-token"};
  auto r = start_turn(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the disk is full");
  // The program was killed at once; if it got as far as telling its pid (it may be killed while
  // writing it), that process is gone, and stays gone.
  auto none_told_alive = [&] {
    // True when no pid was told or when that process is gone. The search for a digit comes before
    // std::stoi, which throws on empty text, and a file caught between its creation and the write
    // is empty.
    const std::string pid = agent_.has(1, "pid") ? agent_.get(1, "pid") : "";
    return pid.find_first_of("0123456789") == std::string::npos ||
           !testing::process_alive(std::stoi(pid));
  };
  EXPECT_TRUE(pelko::testing::wait_for(std::chrono::seconds(10), none_told_alive));
  // The first check may pass only because no pid was written yet. Holding it for a while catches a
  // program that survived and tells its pid late.
  EXPECT_TRUE(pelko::testing::holds_for(std::chrono::milliseconds(300), none_told_alive));
  EXPECT_TRUE(fs::is_empty(tmp_.path()));  // the private file went too
  EXPECT_FALSE(registry_->run_is_registered("t1"));
  EXPECT_EQ(thread().status, "failed");
  ASSERT_THAT(item_kinds(), ElementsAre("notice"));
  EXPECT_EQ(items()[0].data["text"], "the disk is full");
}

// A process for the kill tests to signal, with its pid used as the group id. It ends by itself
// after 30 seconds, so a kill that never comes makes wait() report a normal end and the test fail,
// not hang.
process::Child start_sleeper() {
  process::Command sleeper;
  sleeper.argv = {"sleep", "30"};
  sleeper.out = process::Stdio::Null;
  sleeper.err = process::Stdio::Null;
  auto child = process::spawn(sleeper);
  EXPECT_TRUE(child) << child.error();
  // A failed start gives an empty Child, so callers check that the pid is above 0 before they
  // signal anything; group 0 would mean the test's own.
  return child ? std::move(*child) : process::Child();
}

// Both runs have the same thread and the same group, so the cancelled flag is the only thing that
// tells them apart.
TEST(KillAfterGrace, SparesARunThatReplacedTheStoppedOne) {
  process::Child child = start_sleeper();
  ASSERT_GT(child.pid(), 0);
  RunRegistry registry;
  runs::Run stopped;
  stopped.pgid = child.pid();
  runs::Run replacement = stopped;
  // The copy above shares the stopped run's flag, so the replacement needs one of its own. Both
  // flags hold false: which flag it is decides, not its value.
  replacement.cancelled = std::make_shared<std::atomic<bool>>(false);
  (**registry.lock_runs())["t"] = replacement;
  kill_if_still_stopped(*registry.runs(), "t", child.pid(), stopped.cancelled);
  EXPECT_FALSE(child.try_wait());
  // The same call with the flag of the registered run does kill, which shows that the first was
  // held back by the flag and by nothing else.
  kill_if_still_stopped(*registry.runs(), "t", child.pid(), replacement.cancelled);
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(KillAfterGrace, KillsOnATimerWithoutBlockingTheCaller) {
  process::Child child = start_sleeper();
  ASSERT_GT(child.pid(), 0);
  RunRegistry registry;
  runs::Run run;
  run.pgid = child.pid();
  (**registry.lock_runs())["t"] = run;
  auto asked = std::chrono::steady_clock::now();
  kill_after_grace(registry.runs(), "t", child.pid(), run.cancelled,
                   std::chrono::milliseconds(300));
  // Well below the 300 ms asked for, so the call returned without sitting out the delay.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100));
  EXPECT_FALSE(child.try_wait());
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // Counted from before the call, so the kill cannot have come early.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
}

// A second run for a thread is refused and leaves the first in place. Removal takes the flag as
// proof of ownership, so a refused run that cleans up after itself cannot remove the one that is
// still going.
TEST(RunRegistry, OneRunPerThreadAndOnlyItsOwnerUnregistersIt) {
  RunRegistry registry;
  runs::Run first;
  runs::Run second;
  EXPECT_EQ(registry.add_run("t", first), true);
  EXPECT_EQ(registry.add_run("t", second), false);
  EXPECT_EQ((**registry.lock_runs()).at("t").cancelled, first.cancelled);
  registry.remove_run("t", second.cancelled);
  EXPECT_TRUE(registry.run_is_registered("t"));
  registry.remove_run("t", first.cancelled);
  EXPECT_FALSE(registry.run_is_registered("t"));
}

// A stop may come between registering a run and learning its process group. It then has nothing to
// signal, so it has to be remembered in the flag and acted on when the group is set.
TEST(RunRegistry, ARunStoppedBeforeItHadAGroupStopsItOnceItGetsOne) {
  RunRegistry registry;
  runs::Run run;
  ASSERT_EQ(registry.add_run("t", run), true);
  EXPECT_TRUE(stop_run(registry, "t"));
  process::Child stranger = start_sleeper();
  process::Child child = start_sleeper();
  ASSERT_GT(child.pid(), 0);
  // A flag that names another run changes nothing.
  registry.set_run_group("t", std::make_shared<std::atomic<bool>>(true), stranger.pid());
  // The flag passed was set to true, but it is not this run's flag, so the group stays 0, which is
  // no group yet.
  EXPECT_EQ((**registry.lock_runs()).at("t").pgid, 0);
  // stop_run has already set this run's flag, so storing the group also sends SIGTERM to it.
  registry.set_run_group("t", run.cancelled, child.pid());
  EXPECT_EQ((**registry.lock_runs()).at("t").pgid, child.pid());
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(stranger.try_wait());
}

class Creation : public Turns {
 protected:
  // The spaces around the model are there to be trimmed: the thread must end up with "sonnet".
  NewThread request_for(const std::string& text) {
    NewThread n;
    n.project_id = "p1";
    n.provider = "claude";
    n.model = "  sonnet  ";
    n.access = "edit";
    n.text = text;
    return n;
  }
  // Holds the database lock until it returns, so it must not be called by code that holds it
  // already. COUNT(*) gives a row even for an empty table, so the step has to find one.
  std::int64_t thread_count() {
    auto c = db_->lock();
    auto s = (*c)->prepare("SELECT COUNT(*) FROM threads");
    EXPECT_TRUE(s->step().value());
    return s->integer(0).value();
  }
};

// The request names project p1, but the thread lands in the "This machine" project of the empty
// namespace and runs in that namespace's folder. An empty persona id counts as none.
TEST_F(Creation, PlacesTheThreadInItsNamespaceProjectAndStartsIt) {
  agent_.set(1, "out", lines({kSuccess}));
  NewThread n = request_for("Fix the login form");
  n.persona_id = "";
  n.origin = Json{{"kind", "test"}};
  // Asked for, yet the branch below stays empty: the thread works in the namespace's own folder.
  n.worktree = true;
  auto made = create_thread_and_start(n, services());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->status, "running");
  EXPECT_EQ(made->model, "sonnet");
  EXPECT_EQ(made->title, "Fix the login form");
  EXPECT_EQ(made->branch, "");
  EXPECT_FALSE(made->persona_id);
  EXPECT_EQ(made->origin, (Json{{"kind", "test"}}));
  const fs::path machine = data_.path() / "com.pelko.desktop" / "namespace";
  // canonical throws for a path that does not exist, so this also shows that the folder was made.
  EXPECT_EQ(made->cwd, fs::canonical(machine).string());
  auto project = db::load_project(*db_, made->project_id);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->name, "This machine");
  EXPECT_EQ(project->namespace_, "");
  ASSERT_TRUE(sink_->wait_settled(made->id));
  // The namespace's folder and the plain project's folder are writable for the agent.
  auto a = args(1);
  EXPECT_EQ(agent_.get(1, "cwd"), made->cwd + "\n");
  EXPECT_THAT(a, Contains(made->cwd));
  EXPECT_THAT(a, Contains(project_dir_.string()));
  EXPECT_THAT(a, Contains("sonnet"));
}

// The first case has a blank text as well and still gets the access error, so access is checked
// before the text. The last one passes the checks on the request and is refused by the turn, and
// that must leave no thread either.
TEST_F(Creation, RefusalsInOrderLeaveNoThread) {
  sql("INSERT INTO projects (id, name, path, created_at, namespace) VALUES ('p-gone', 'gone', '" +
      (data_.path() / "gone").string() + "', 1, 'acme')");
  struct Case {
    const char* name;
    std::function<void(NewThread&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"access first",
       [](NewThread& n) {
         n.access = "admin";
         n.text = " ";
       },
       "Unknown access level."},
      {"effort", [](NewThread& n) { n.effort = "ultra"; },
       "Unknown effort level for this provider."},
      {"blank text", [](NewThread& n) { n.text = "\n \t"; }, kWriteFirst},
      {"unknown agent", [](NewThread& n) { n.provider = "gemini"; },
       "Pelko Desktop does not know the agent \"gemini\"."},
      {"persona", [](NewThread& n) { n.persona_id = "nobody"; }, "This agent no longer exists."},
      {"project", [](NewThread& n) { n.project_id = "missing"; }, "This project no longer exists."},
      {"project folder", [](NewThread& n) { n.project_id = "p-gone"; },
       kProjectFolderGone + (data_.path() / "gone").string()},
      {"turn refused", [&](NewThread&) { **registry_->lock_installing_update() = true; },
       kInstallingUpdate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request each time, so one case's change does not reach the next. The update flag is
    // not part of it and is put back after the loop.
    NewThread n = request_for("Hello");
    c.change(n);
    auto made = create_thread_and_start(n, services());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
    // The one thread is the fixture's own.
    EXPECT_EQ(thread_count(), 1);
  }
  **registry_->lock_installing_update() = false;

  scoped_.push_back(std::make_unique<ScopedEnv>("PELKO_DESKTOP_CODEX_BIN", "/nonexistent"));
  NewThread codex = request_for("Hello");
  codex.provider = "codex";
  auto made = create_thread_and_start(codex, services());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Codex is not installed on this machine (no `codex` command was found).");
  EXPECT_EQ(thread_count(), 1);
}

}  // namespace
}  // namespace pelko::runs
