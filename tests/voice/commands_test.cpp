// Recording, the model files' download and the voice commands, the last through pelko-ipc with a
// fake recorder and the tiny model served from loopback.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "model_server.h"
#include "runs/ipc_session.h"
#include "support/wait.h"
#include "voice/model_files.h"
#include "voice/recording.h"
#include "voice/transcribe.h"
#include "voice_support.h"

namespace pelko::voice {
namespace {

using namespace std::chrono_literals;
using namespace voice::testing;
using pelko::testing::ScopedEnv;
using pelko::testing::TempFolder;
using runs::testing::IpcSession;
namespace fs = std::filesystem;

// The tests work at three levels: recorder choice and stopping are called directly, the model
// download runs against a loopback server, and the voice commands go through an IPC session that
// joins the two. Environment variables steer the code under test to scripts, addresses and
// temporary folders, so they must be set before the call or session that reads them. A fake
// recorder reports through a marker file that it is ready, and a test waits for that mark between
// starting and stopping it. Model server counters then show whether a file was downloaded again or
// reused.
const fs::path kTests = PELKO_VOICE_TESTS;
// This must stay below kTests: objects at namespace scope in one file are initialised in the order
// of their definitions.
const fs::path kRecorder = kTests / "fake_recorder.sh";
const fs::path kTranscriber = kTests / "fake_transcriber.sh";

// Gives bare file names, sorted because directory iteration has no fixed order. A folder that does
// not exist sets the error code and gives an empty list, so an empty result means "no files" and
// does not prove that the folder is there.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the fake recorder has set its trap (it then creates `ready`), and removes the mark.
void wait_for_recorder(const fs::path& ready) {
  EXPECT_TRUE(pelko::testing::wait_for(20s, [&] { return fs::exists(ready); }))
      << "the fake recorder did not start";
  // A mark left behind would satisfy the wait for the next recorder at once, before that one has
  // set its trap.
  fs::remove(ready);
}

// The content hardly matters, since the lookup test compares command lines and does not run them.
// The execute permission is what sets these files apart from the plain one.
void make_executable(const fs::path& p) {
  write_bytes(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms::owner_all);
}

// Each case gives the three overrides and the whole command line expected, or none when no
// recorder is usable. The own recorder is taken even though its path does not exist, and gets only
// the target file as argument. An empty own recorder counts as not set, and a PipeWire file that
// is not executable is passed over for ALSA.
TEST(RecorderCommand, TheOwnRecorderThenPipeWireThenAlsa) {
  TempFolder tmp;
  const fs::path pw = tmp.path() / "pw-record";
  const fs::path ar = tmp.path() / "arecord";
  const fs::path plain = tmp.path() / "plain";
  make_executable(pw);
  make_executable(ar);
  write_bytes(plain, "not a program");
  const std::string none = (tmp.path() / "missing").string();
  struct Case {
    std::optional<std::string> own, pw_bin, ar_bin;
    std::optional<std::vector<std::string>> argv;
  } cases[] = {
      {"/no/such/recorder", pw.string(), ar.string(), {{"/no/such/recorder", "x.wav"}}},
      {"",
       pw.string(),
       ar.string(),
       {{pw.string(), "--rate", "16000", "--channels", "1", "--format", "s16", "x.wav"}}},
      {std::nullopt,
       plain.string(),
       ar.string(),
       {{ar.string(), "-q", "-f", "S16_LE", "-r", "16000", "-c", "1", "-t", "wav", "x.wav"}}},
      {std::nullopt, none, none, std::nullopt},
  };
  // Keeps a pw-record or arecord installed on the machine out of the search, which would otherwise
  // make the results depend on the host.
  ScopedEnv path("PATH", "/nonexistent");
  for (const auto& c : cases) {
    ScopedEnv own("PELKO_DESKTOP_RECORDER", c.own);
    ScopedEnv p("PELKO_DESKTOP_PW-RECORD_BIN", c.pw_bin);
    ScopedEnv a("PELKO_DESKTOP_ARECORD_BIN", c.ar_bin);
    auto got = recorder_command("x.wav");
    // Presence is compared first, because both optionals are dereferenced below. The case without
    // a recorder ends at the continue.
    ASSERT_EQ(got.has_value(), c.argv.has_value()) << c.own.value_or("(unset)");
    if (!got) continue;
    std::vector<std::string> argv{got->program};
    argv.insert(argv.end(), got->args.begin(), got->args.end());
    EXPECT_EQ(argv, *c.argv);
  }
}

// Fills the recording slot by hand with a running child process, so that stop_recording can be
// tested without the commands that normally come before it.
class StopRecording : public ::testing::Test {
 protected:
  // The child takes its environment when it is launched, so the guards have to be alive at
  // start_recorder and may end with this method. A failed ASSERT leaves only this method: the
  // calling test goes on, with an empty slot.
  void start(bool deaf) {
    ScopedEnv wav("VOICE_TEST_WAV", (kFixtures / "hello.wav").string());
    ScopedEnv quiet("VOICE_TEST_DEAF", deaf ? std::optional<std::string>("1") : std::nullopt);
    ScopedEnv ready("VOICE_TEST_READY", (tmp_.path() / "ready").string());
    auto child = start_recorder({kRecorder.string(), {target().string()}});
    ASSERT_TRUE(child) << child.error();
    // The lock is held until this method returns, and so is released before the test passes the
    // same slot to stop_recording.
    auto held = slot_.lock();
    ASSERT_TRUE(held);
    **held = Recording{std::move(*child), target()};
    wait_for_recorder(tmp_.path() / "ready");
  }
  fs::path target() const { return tmp_.path() / "voice-1.wav"; }
  TempFolder tmp_;
  RecordingSlot slot_;
};

TEST_F(StopRecording, AnEmptySlotIsNothingBeingRecorded) {
  auto got = stop_recording(slot_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Nothing is being recorded.");
}

TEST_F(StopRecording, TheInterruptLetsTheRecorderFinishItsFile) {
  start(false);
  auto began = std::chrono::steady_clock::now();
  auto got = stop_recording(slot_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, target());
  // The bound lies below the three seconds after which a recorder is killed, so passing it shows
  // that the interrupt ended the recorder.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
  EXPECT_EQ(read_bytes(target()), read_bytes(kFixtures / "hello.wav"));
  // Stopping also empties the slot; a recording left in it would look as if it were still running.
  EXPECT_FALSE((*slot_.lock())->has_value());
}

// A killed recorder still counts as a successful stop, although it never wrote its file. The
// returned path is therefore no proof that the file exists.
TEST_F(StopRecording, ARecorderThatIgnoresTheInterruptIsKilledAfterThreeSeconds) {
  start(true);
  auto began = std::chrono::steady_clock::now();
  auto got = stop_recording(slot_);
  ASSERT_TRUE(got);
  auto took = std::chrono::steady_clock::now() - began;
  // The lower bound sits a little under three seconds to allow for timer differences, and the
  // upper one leaves room for a busy machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(fs::exists(target()));
}

// Every test gets a new fixture, so the request counts start at zero and the model folder does not
// exist until a fetch creates it.
class Fetch : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "whisper-base"; }
  std::expected<void, std::string> fetch(const std::string& base) {
    // The address is set just for this one call, which is enough because the fetch is done when it
    // returns.
    ScopedEnv url("PELKO_DESKTOP_WHISPER_URL", base);
    return fetch_whisper_model(dir());
  }
  TempFolder tmp_;
  ModelServer server_{kFixtures / "tiny-forced"};
};

TEST_F(Fetch, DownloadsEachMissingOrEmptyFileAndSkipsTheRest) {
  ASSERT_TRUE(fetch(server_.base()));
  // The exact list also shows that no ".part" file is left after a complete download.
  EXPECT_EQ(files_in(dir()),
            (std::vector<std::string>{"config.json", "model.safetensors", "tokenizer.json"}));
  for (const char* f : kModelFiles)
    EXPECT_EQ(read_bytes(dir() / f), read_bytes(kFixtures / "tiny-forced" / f)) << f;

  // An empty file counts as present but is fetched again; a leftover ".part" is overwritten.
  write_bytes(dir() / "config.json", "");
  write_bytes(dir() / "config.json.part", "left over from before");
  EXPECT_TRUE(whisper_model_files_present(dir()));
  ASSERT_TRUE(fetch(server_.base()));
  // Two requests for the emptied file and one for the weights: the second fetch asked only for
  // what had no content.
  EXPECT_EQ(server_.requests("config.json"), 2);
  EXPECT_EQ(server_.requests("model.safetensors"), 1);
  EXPECT_EQ(read_bytes(dir() / "config.json"),
            read_bytes(kFixtures / "tiny-forced" / "config.json"));
  EXPECT_FALSE(fs::exists(dir() / "config.json.part"));
}

TEST_F(Fetch, FollowsRedirects) {
  // Every address under this prefix answers 302 and points to the same file under the plain
  // prefix, so each download needs one more step.
  ASSERT_TRUE(fetch(server_.base("r")));
  EXPECT_TRUE(whisper_model_files_present(dir()));
}

// The two small files stay in place, so a later fetch has only the weights left to ask for. The
// message names the status, its reason and the file.
TEST_F(Fetch, AStatusOutsideTwoHundredsEndsTheFetchAndKeepsWhatWasDone) {
  server_.set_status("model.safetensors", 404);
  auto got = fetch(server_.base());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "The voice model could not be fetched (404 Not Found for model.safetensors).");
  EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"config.json", "tokenizer.json"}));
  EXPECT_FALSE(whisper_model_files_present(dir()));
}

TEST_F(Fetch, ABodyOverItsCapIsRefusedAndLeavesNoPart) {
  const std::uintmax_t cap = model_file_cap("config.json");
  // One byte over the cap is the smallest body that must be refused. The empty folder below shows
  // that neither the partial file nor any other model file was left.
  server_.set_body("config.json", std::string(cap + 1, ' '));
  auto got = fetch(server_.base());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "The voice model could not be fetched: config.json is larger than " +
                             std::to_string(cap) + " bytes");
  EXPECT_TRUE(files_in(dir()).empty());
}

// The first cases fail while connecting or following redirects, so their message ends with the
// advice about being online. The example.com cases are refused for the address itself and carry no
// such advice; the one in capitals shows that the scheme is compared without regard to case.
TEST_F(Fetch, AddressesTheClientRefusesOrThatAreNotSafe) {
  // A failure of the network itself reads whole: what failed, the client's words, what to do.
  const std::string offline = ". Check that this computer is online, then try again.";
  struct Case {
    // Only the start and the end of a message are fixed here, as the middle holds the HTTP
    // client's words and differs with the cause.
    std::string base, error_start, error_end;
  } cases[] = {
      {server_.base("loop"), "The voice model could not be fetched: ", offline},
      {"", "The voice model could not be fetched: ", offline},
      {"http://127.0.0.1:" + std::to_string(pelko::testing::closed_port()),
       "The voice model could not be fetched: ", offline},
      {"http://example.com/models",
       "The voice model's address must use https; http is accepted only for this computer.", ""},
      {"HTTP://example.com/models",
       "The voice model's address must use https; http is accepted only for this computer.", ""},
  };
  for (const auto& c : cases) {
    auto got = fetch(c.base);
    ASSERT_FALSE(got) << c.base;
    EXPECT_EQ(got.error().substr(0, c.error_start.size()), c.error_start) << got.error();
    EXPECT_GT(got.error().size(), c.error_start.size() - 1);
    EXPECT_TRUE(got.error().ends_with(c.error_end)) << got.error();
    // The client's own words stand between the two, with no doubled stop.
    if (!c.error_end.empty()) {
      EXPECT_GT(got.error().size(), c.error_start.size() + c.error_end.size()) << got.error();
      EXPECT_EQ(got.error().find(".."), std::string::npos) << got.error();
    }
    EXPECT_TRUE(files_in(dir()).empty()) << c.base;
  }
}

// ---- the commands through pelko-ipc ---------------------------------------------------------

class VoiceCommands : public ::testing::Test {
 protected:
  // Only the top folders are made. The application's own folder below "data" is left to the
  // commands, so that tests can check whether a command created the recordings or model folder.
  void SetUp() override {
    for (const char* d : {"data", "home", "tmp", "workspaces"}) fs::create_directories(root() / d);
  }
  const fs::path& root() const { return root_.path(); }
  fs::path app_data() const { return root() / "data" / "com.pelko.desktop"; }
  fs::path recordings() const { return app_data() / "voice"; }
  fs::path model_dir() const { return app_data() / "whisper-base"; }
  fs::path ready() const { return root() / "recorder-ready"; }

  // Later settings win: the private environment comes first, then the fixture's defaults, then
  // what the test passes as extra.
  IpcSession::Env env(IpcSession::Env extra = {}) const {
    auto e = IpcSession::private_env(root());
    e.insert(e.end(), {{"PELKO_DESKTOP_RECORDER", kRecorder.string()},
                       {"VOICE_TEST_WAV", (kFixtures / "hello.wav").string()},
                       {"VOICE_TEST_READY", ready().string()},
                       {"PELKO_DESKTOP_WHISPER_URL", server_.base()}});
    for (auto& [k, v] : extra) {
      // A name already in the list gets its value replaced in place, so no second entry is added
      // for it. A test that passes its own PELKO_DESKTOP_RECORDER thus takes the fake recorder
      // out.
      auto it = std::find_if(e.begin(), e.end(), [&](const auto& p) { return p.first == k; });
      if (it != e.end())
        it->second = v;
      else
        e.emplace_back(k, v);
    }
    return e;
  }

  // Starts, waits for the fake recorder to set its trap, and stops.
  Json record_and_stop(IpcSession& ipc) {
    Json started = ipc.run("voice_start", Json::object());
    // The id is taken from the reply itself, so this works at any point of a session, while the
    // full text still proves that the reply holds nothing but the id and a null result.
    EXPECT_EQ(dump(started),
              R"({"id":)" + std::to_string(started["id"].get<int>()) + R"(,"ok":null})");
    // An interrupt that came before the trap was set would end the script without a recording, and
    // the stop would have nothing to transcribe.
    wait_for_recorder(ready());
    return ipc.run("voice_stop", Json::object());
  }

  TempFolder root_;
  ModelServer server_{kFixtures / "tiny-forced"};
};

// The text the forced model gives for one window: one "hi" for each token the window allows. The
// loop starts at 1 because the first word is already there, so a limit of 3 would give "hi hi hi".
std::string forced_text() {
  std::string out = "hi";
  for (std::size_t i = 1; i < kMaxWindowTokens; ++i) out += " hi";
  return out;
}

TEST_F(VoiceCommands, StartAndStopTranscribeWithTheFetchedModelAndDropTheRecording) {
  IpcSession ipc(env());
  Json status = ipc.run("voice_status", Json::object());
  EXPECT_EQ(dump(status["ok"]),
            R"({"can_record":true,"fetching":false,"model_ready":false,"recording":false})");

  Json started = ipc.run("voice_start", Json::object());
  ASSERT_TRUE(started.contains("ok")) << dump(started);
  // The second start is refused while the first recording runs on; the stop further down still
  // gets its text.
  EXPECT_EQ(ipc.run("voice_status", Json::object())["ok"]["recording"], true);
  EXPECT_EQ(ipc.run("voice_start", Json::object())["err"],
            "A voice message is already being recorded.");
  wait_for_recorder(ready());

  Json stopped = ipc.run("voice_stop", Json::object());
  ASSERT_TRUE(stopped.contains("ok")) << dump(stopped);
  EXPECT_EQ(stopped["ok"], forced_text());
  // The recording is deleted once its text has been returned; a failed transcription keeps it, as
  // a later test shows.
  EXPECT_TRUE(files_in(recordings()).empty());
  EXPECT_EQ(dump(ipc.run("voice_status", Json::object())["ok"]),
            R"({"can_record":true,"fetching":false,"model_ready":true,"recording":false})");
  // Fetched once, whether by the prefetch of the start or by the stop.
  EXPECT_EQ(server_.requests("model.safetensors"), 1);

  // The loaded model serves the next recording without another download.
  Json again = record_and_stop(ipc);
  // The request count alone would also pass if the second transcription had failed, so the text is
  // checked as well.
  EXPECT_EQ(again["ok"], forced_text());
  EXPECT_EQ(server_.requests("model.safetensors"), 1);
}

TEST_F(VoiceCommands, TheStatusShowsThePrefetchWhileItDownloads) {
  // The delay must be set before the start, because the start is what sets off the prefetch. It
  // applies to the weights alone; the server answers for the other files without waiting.
  server_.set_delay("model.safetensors", 1500ms);
  IpcSession ipc(env());
  ASSERT_TRUE(ipc.run("voice_start", Json::object()).contains("ok"));
  // Seen while the download is slowed (1.5 s from when it reaches the server).
  EXPECT_TRUE(pelko::testing::wait_for(
      5s, [&] { return ipc.run("voice_status", Json::object())["ok"]["fetching"] == true; }));
  wait_for_recorder(ready());
  // The stop waits for the prefetch and then finds the files complete.
  Json stopped = ipc.run("voice_stop", Json::object());
  EXPECT_EQ(stopped["ok"], forced_text()) << dump(stopped);
  // A single request shows that the stop joined the running download and did not begin one of its
  // own.
  EXPECT_EQ(server_.requests("model.safetensors"), 1);
  EXPECT_EQ(ipc.run("voice_status", Json::object())["ok"]["fetching"], false);
}

TEST_F(VoiceCommands, AFailedTranscriptionKeepsTheRecordingUntilTheNextStart) {
  // Only the weights are refused, so recording works as usual and the failure comes at the
  // transcription.
  server_.set_status("model.safetensors", 404);
  IpcSession ipc(env());
  Json stopped = record_and_stop(ipc);
  EXPECT_EQ(stopped["err"],
            "The voice model could not be fetched (404 Not Found for model.safetensors).");
  auto kept = files_in(recordings());
  // Asserted because the next line reads the first name.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(recordings() / kept[0]), read_bytes(kFixtures / "hello.wav"));

  // The next start drops it.
  EXPECT_EQ(ipc.run("voice_start", Json::object())["ok"], nullptr);
  // The fake recorder writes its file only when it is interrupted.
  EXPECT_TRUE(files_in(recordings()).empty());
  // With the trap set, the cancel meets a recorder that is able to write its file. The empty
  // folder afterwards is then the work of the cancel and not of a recorder that ended too early.
  wait_for_recorder(ready());
  EXPECT_EQ(ipc.run("voice_cancel", Json::object())["ok"], nullptr);
  EXPECT_TRUE(files_in(recordings()).empty());
}

TEST_F(VoiceCommands, ADamagedWeightsFileIsRefusedAndDeleted) {
  std::string damaged = read_bytes(kFixtures / "tiny-forced" / "model.safetensors");
  // A safetensors file begins with its header length as eight little-endian bytes, so index 7 is
  // the highest one. Setting it to 0x40 makes the length at least 2^62. The file keeps its size,
  // so the download succeeds and the damage is found only on loading.
  damaged[7] = '\x40';  // a header length far past the end of the file
  server_.set_body("model.safetensors", damaged);
  IpcSession ipc(env());
  Json stopped = record_and_stop(ipc);
  EXPECT_EQ(stopped["err"],
            "The voice model's weights file is damaged: its header length does not fit the file.");
  // Only the damaged file is removed. Left in place it would count as present and be used again;
  // without it, the next fetch replaces just the weights.
  EXPECT_EQ(files_in(model_dir()), (std::vector<std::string>{"config.json", "tokenizer.json"}));
  EXPECT_EQ(files_in(recordings()).size(), 1u);
  // A cancel with nothing being recorded gives up the kept recording.
  EXPECT_EQ(ipc.run("voice_cancel", Json::object())["ok"], nullptr);
  EXPECT_TRUE(files_in(recordings()).empty());
}

TEST_F(VoiceCommands, TheExternalTranscribersTextOrItsFirstErrorLine) {
  const fs::path seen = root() / "seen";
  {
    IpcSession ipc(env({{"PELKO_DESKTOP_TRANSCRIBER", kTranscriber.string()},
                        {"VOICE_TEST_SAYS", "hello there"},
                        {"VOICE_TEST_SEEN", seen.string()}}));
    // With an external transcriber set, the status is ready at once although no model file exists.
    EXPECT_EQ(ipc.run("voice_status", Json::object())["ok"]["model_ready"], true);
    Json stopped = record_and_stop(ipc);
    EXPECT_EQ(stopped["ok"], "hello there");
    // rfind with start 0 can match only at the beginning, so this checks that what the script
    // noted starts with the recordings folder, which means it was given the recording's path.
    EXPECT_EQ(read_bytes(seen).rfind(recordings().string(), 0), 0u);
    EXPECT_TRUE(files_in(recordings()).empty());
  }
  {
    // The second session has its own scope, so the first one is gone before another works on the
    // same folders.
    IpcSession ipc(env({{"PELKO_DESKTOP_TRANSCRIBER", kTranscriber.string()},
                        {"VOICE_TEST_SAYS", "partial"},
                        {"VOICE_TEST_FAIL", "  the engine broke "}}));
    Json stopped = record_and_stop(ipc);
    // On failure the text already produced is dropped, and the error line is returned without the
    // spaces around it.
    EXPECT_EQ(stopped["err"], "the engine broke");
    EXPECT_EQ(files_in(recordings()).size(), 1u);
  }
  // Neither run touched the model folder nor asked for the model.
  EXPECT_FALSE(fs::exists(model_dir()));
  // Counts for one small file are enough together with the missing folder: a model fetch would
  // have left traces in at least one of them.
  EXPECT_EQ(server_.requests("config.json"), 0);
}

TEST_F(VoiceCommands, NothingRecordedAndRecordersThatCannotRun) {
  {
    IpcSession ipc(env());
    EXPECT_EQ(ipc.run("voice_stop", Json::object())["err"], "Nothing is being recorded.");
    // Unlike a stop, a cancel with nothing to cancel succeeds. The id is 2 because this is the
    // session's second request.
    EXPECT_EQ(dump(ipc.run("voice_cancel", Json::object())), R"({"id":2,"ok":null})");
    EXPECT_FALSE(fs::exists(recordings()));
  }
  {
    // The own recorder is not checked beforehand, so a missing program shows up as a failed launch
    // with the system's message, not as a machine without a recorder.
    IpcSession ipc(env({{"PELKO_DESKTOP_RECORDER", (root() / "no-recorder").string()}}));
    EXPECT_EQ(ipc.run("voice_start", Json::object())["err"],
              "The microphone could not be opened: No such file or directory");
    EXPECT_EQ(ipc.run("voice_status", Json::object())["ok"]["recording"], false);
  }
  // A recorder that starts but ends at once (no sound server, no device) never recorded: the
  // start fails with its end, and nothing is being recorded.
  const fs::path failing = root() / "failing-recorder";
  {
    // The stream is a temporary, closed at the end of the statement. The script must be closed
    // before it is run, since Linux refuses to execute a file that is still open for writing.
    std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
    fs::permissions(failing, fs::perms::owner_all);
  }
  // Even an exit with status 0 is a failed start, because a recorder has to keep running until it
  // is stopped. The message gives the program's file name without its folder.
  for (const auto& [recorder, why] :
       {std::pair{failing.string(), std::string("failing-recorder ended at once with status 3.")},
        std::pair{std::string("/bin/true"), std::string("true ended at once with status 0.")}}) {
    IpcSession ipc(env({{"PELKO_DESKTOP_RECORDER", recorder}}));
    EXPECT_EQ(ipc.run("voice_start", Json::object())["err"],
              "The microphone could not be opened: " + why);
    EXPECT_EQ(ipc.run("voice_status", Json::object())["ok"]["recording"], false);
    EXPECT_EQ(ipc.run("voice_stop", Json::object())["err"], "Nothing is being recorded.");
  }
  {
    // The empty value takes the fake recorder out, and both overrides name a file that does not
    // exist, so no candidate is left.
    IpcSession ipc(env({{"PELKO_DESKTOP_RECORDER", ""},
                        {"PELKO_DESKTOP_PW-RECORD_BIN", (root() / "none").string()},
                        {"PELKO_DESKTOP_ARECORD_BIN", (root() / "none").string()}}));
    EXPECT_EQ(ipc.run("voice_start", Json::object())["err"],
              "No way to record the microphone here: PipeWire (pw-record) or ALSA (arecord) is "
              "needed.");
    // The status reports the missing recorder too, so a caller can learn that recording is
    // impossible without trying a start.
    EXPECT_EQ(dump(ipc.run("voice_status", Json::object())["ok"]),
              R"({"can_record":false,"fetching":false,"model_ready":false,"recording":false})");
  }
}

}  // namespace
}  // namespace pelko::voice
