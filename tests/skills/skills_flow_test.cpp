// Skills on a temporary home with both agent homes: review from a folder and from a file:// git
// address, install for both agents, list, check an update against a changed origin, apply it,
// uninstall, and the sentences of each refusal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "db/store.h"
#include "skill_support.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"
#include "skills/skill_install.h"
#include "skills/skill_review.h"

namespace {

namespace fs = std::filesystem;
using namespace pelko::skills;
using pelko::testing::read_text;
using pelko::testing::sh;
using pelko::testing::write_text;

class Skills : public pelko::testing::TempHome {
 protected:
  // A git repository holding one skill at its top, with an origin remote of its own.
  fs::path make_origin() {
    const fs::path repo = root_ / "origin";
    write_text(repo / "SKILL.md",
               "---\nname: Lint Rules\ndescription: Checks style\nversion: 1.0\n---\n"
               "Read https://docs.example.com/lint first.\n");
    write_text(repo / "run.sh", "echo hi\n");
    write_text(repo / "notes.txt", "old\n");
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one. No remote is added here, which is why a review of this folder reports an
    // empty source.
    EXPECT_TRUE(sh(repo, "git init -q && git add -A && git commit -q -m one"));
    return repo;
  }
  std::string file_url(const fs::path& p) { return "file://" + p.string(); }
  fs::path scratch() { return skill_scratch_dir(); }
};

TEST_F(Skills, ReviewsAFolderAndAGitAddress) {
  const fs::path repo = make_origin();
  // The spaces around the path and the slash at its end have to be dropped, since dir is compared
  // with the bare path below.
  auto local = fetch_skill("  " + repo.string() + "/ ", scratch());
  ASSERT_TRUE(local) << local.error();
  // A local folder is reviewed where it lies: dir is the folder itself, not a copy in the scratch
  // folder.
  EXPECT_EQ(local->dir, repo.string());
  EXPECT_EQ(local->name, "Lint Rules");
  EXPECT_EQ(local->description, "Checks style");
  EXPECT_EQ(local->version, "1.0");
  // The .git folder is in the repository but not in the list. The order is by byte, so the capital
  // S comes before the small letters.
  EXPECT_EQ(local->files, (std::vector<std::string>{"SKILL.md", "notes.txt", "run.sh"}));
  EXPECT_EQ(local->scripts, std::vector<std::string>{"run.sh"});
  EXPECT_EQ(local->network, std::vector<std::string>{"docs.example.com"});
  EXPECT_EQ(local->source, "");  // no origin remote

  auto cloned = fetch_skill(" " + file_url(repo) + "\n", scratch());
  ASSERT_TRUE(cloned) << cloned.error();
  EXPECT_EQ(fs::path(cloned->dir).parent_path(), scratch());
  // 36 is the length of clone names such as 11111111-1111-4111-8111-111111111111: 32 digits and 4
  // hyphens.
  EXPECT_EQ(fs::path(cloned->dir).filename().string().size(), 36u);
  // The source of a clone is its address, then " @ " and a part that differs with each commit made
  // here, so only the beginning is compared.
  EXPECT_TRUE(cloned->source.starts_with(file_url(repo) + " @ ")) << cloned->source;
  EXPECT_EQ(cloned->files, local->files);
  struct stat st {};
  ASSERT_EQ(::stat(scratch().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Both the scratch folder and the clone in it
  // must be open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(cloned->dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Skills, ReviewRefusalsAreSentences) {
  const fs::path base = root_ / "places";
  // b-skill is written before a-skill, yet the expected sentence names a-skill first, so the names
  // have to be sorted.
  write_text(base / "two" / "b-skill" / "SKILL.md", "x");
  write_text(base / "two" / "a-skill" / "SKILL.md", "x");
  // This SKILL.md lies two levels below the folder given, where the search for a single skill must
  // not reach.
  write_text(base / "deep" / "one" / "two" / "SKILL.md", "x");
  write_text(base / "top" / "SKILL.md", "---\nname: top\n---\n");
  // A SKILL.md at the top settles the matter: the one in sub does not turn this folder into
  // several skills.
  write_text(base / "top" / "sub" / "SKILL.md", "x");
  // The bytes ff and fe never occur in valid UTF-8, so reading this file as text has to fail.
  write_text(base / "bad" / "SKILL.md", "\xff\xfe");
  fs::create_directories(base / "outside-md");
  write_text(base / "secret.md", "x");
  // The link has the right name but leads to a file outside the folder under review. It must count
  // as no SKILL.md at all, or a review could show the content of a file elsewhere.
  fs::create_symlink(base / "secret.md", base / "outside-md" / "SKILL.md");
  write_text(root_ / "private-skill" / "SKILL.md", "x");
  fs::create_directories(base / "linked-out");
  // The same for a whole folder: inner leads to a real skill outside linked-out and must not be
  // found through the link.
  fs::create_symlink(root_ / "private-skill", base / "linked-out" / "inner");
  const std::pair<std::string, std::string> cases[] = {
      {(base / "two").string(),
       "This holds several skills (a-skill, b-skill): give the folder of one."},
      {(base / "deep").string(), "No SKILL.md here: this is not a skill."},
      {(base / "outside-md").string(), "No SKILL.md here: this is not a skill."},
      {(base / "linked-out").string(), "No SKILL.md here: this is not a skill."},
      {"http://example.com/skill.git",
       "This is neither a folder of this machine nor a git address."},
      {"   ", "This is neither a folder of this machine nor a git address."},
      {(base / "missing").string(), "This is neither a folder of this machine nor a git address."},
      {(base / "bad").string(), "stream did not contain valid UTF-8"},
  };
  for (const auto& [place, sentence] : cases) {
    auto r = fetch_skill(place, scratch());
    ASSERT_FALSE(r) << place;
    EXPECT_EQ(r.error(), sentence) << place;
  }
  auto top = fetch_skill((base / "top").string(), scratch());
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->name, "top");

  auto gone = fetch_skill(file_url(root_ / "no-repo"), scratch());
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("The repository could not be fetched: ")) << gone.error();
}

TEST_F(Skills, AScratchFolderThatIsNotPrivateIsNotUsed) {
  const fs::path shared = root_ / "shared-scratch";
  fs::create_directories(shared);
  // Set explicitly, because the umask narrows the mode of a newly created folder.
  fs::permissions(shared, fs::perms::all);
  const std::string from = file_url(make_origin());
  auto r = fetch_skill(from, shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            shared.string() + " is not a private folder of yours, so nothing is fetched into it.");
  const fs::path linked = root_ / "linked-scratch";
  fs::create_directories(root_ / "real");
  // The folder behind the link is itself private to its owner, so the link is the only ground left
  // for refusing it.
  fs::permissions(root_ / "real", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(root_ / "real", linked);
  EXPECT_FALSE(fetch_skill(from, linked));
  // The refusal has to come before any cloning: nothing may have been written through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "real"));

  // Nor is one swept: what lies behind a planted link, or in a folder others share, stays.
  fs::create_directories(root_ / "real" / "mine");
  fs::create_directories(shared / "theirs");
  // Set back five hours so that a recent time is not what spares them; when pelko-ipc starts, a
  // clone two hours old already goes. This comes after the folders are created, since creating
  // something inside a folder renews its time.
  for (const auto& folder : {root_ / "real" / "mine", shared / "theirs"})
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(5));
  sweep_clone_folders(linked);
  sweep_clone_folders(shared);
  EXPECT_TRUE(fs::exists(root_ / "real" / "mine"));
  EXPECT_TRUE(fs::exists(shared / "theirs"));
}

TEST_F(Skills, InstallChecksAnswerInOrder) {
  const fs::path repo = make_origin();
  auto project = pelko::db::add_project(*db_, "Web", (root_ / "web").string());
  ASSERT_TRUE(project) << project.error();
  // An empty folder of that name is enough for the last case: the name being taken counts, not
  // whether a SKILL.md lies in it.
  fs::create_directories(codex_skills() / "lint-rules");
  struct Case {
    std::string dir, name, scope;
    std::optional<std::string> project;
    std::vector<std::string> agents;
    std::string sentence;
  };
  const std::string r = repo.string();
  // The rows go from the scope through the project, the agents, the source folder and the name to
  // a copy already in place. In the project column, {} is an empty optional, the same as
  // std::nullopt.
  const Case cases[] = {
      {r,
       "Lint Rules",
       "workspace",
       {},
       {"claude"},
       "Install on this machine or in a project; for the workspace, Pelko installs it."},
      {r, "Lint Rules", "project", std::nullopt, {"claude"}, "Choose the project."},
      {r, "Lint Rules", "project", "nope", {}, "This project no longer exists."},
      {r, "Lint Rules", "machine", {}, {"Codex", "gemini"}, "Choose Claude Code, Codex or both."},
      {(root_ / "nothing").string(),
       "Lint Rules",
       "machine",
       {},
       {"claude"},
       "Read the source first: this folder is not a skill."},
      {r, "?!", "machine", {}, {"claude"}, "This skill has no usable name."},
      {r,
       "Lint Rules",
       "machine",
       {},
       {"claude", "codex"},
       "Lint Rules is already installed in " + codex_skills().string() + ": uninstall it first."},
  };
  for (const auto& c : cases) {
    auto done = install_skill(*db_, c.dir, c.name, c.scope, c.project, c.agents, std::nullopt);
    ASSERT_FALSE(done) << c.sentence;
    EXPECT_EQ(done.error(), c.sentence);
  }
  // The last row asked for both agents while only the Codex folder was taken. The Claude folder
  // must still be empty of it, so every target is checked before the first copy is made.
  EXPECT_FALSE(fs::exists(claude_skills() / "lint-rules"));

  // A project install needs no agents: the empty list is accepted and the copy goes under .claude
  // in the project's folder. "Lint Rules" becomes the folder name lint-rules.
  auto in_project = install_skill(*db_, repo, "Lint Rules", "project", project->id, {}, "");
  ASSERT_TRUE(in_project) << in_project.error();
  const fs::path project_copy = root_ / "web" / ".claude" / "skills" / "lint-rules";
  EXPECT_EQ(*in_project, std::vector<std::string>{project_copy.string()});
  // Installed with an empty address, the copy gets no origin file, and without one the update
  // check below has nothing to compare with and refuses.
  EXPECT_FALSE(fs::exists(project_copy / ".pelko-source.json"));
  EXPECT_FALSE(fs::exists(project_copy / ".git"));
  auto check = check_skill_update(project_copy, scratch());
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(),
            "The app did not install this skill: it does not know where it came from.");

  // Only the project copy is listed; the empty lint-rules folder in the Codex home holds no
  // SKILL.md and does not count.
  const auto listed = list_installed_skills(project_paths(*db_));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].scope, "project");
  EXPECT_EQ(listed[0].project_id, project->id);
  EXPECT_EQ(listed[0].agent, "claude");
}

TEST_F(Skills, InstallListUpdateAndUninstallForBothAgents) {
  const fs::path repo = make_origin();
  // The repository brings an origin file of its own with a foreign address. The install has to
  // write its own over it, or later update checks would ask the wrong place.
  write_text(repo / ".pelko-source.json", R"({"from":"elsewhere","source":"","version":"0"})");
  ASSERT_TRUE(sh(repo, "git add -A && git commit -q -m origin-file"));
  const std::string from = file_url(repo);
  auto review = fetch_skill(from, scratch());
  ASSERT_TRUE(review) << review.error();

  auto installed = install_skill(*db_, review->dir, "Lint Rules", "machine", std::nullopt,
                                 {"claude", "codex"}, from);
  ASSERT_TRUE(installed) << installed.error();
  const fs::path for_claude = claude_skills() / "lint-rules";
  const fs::path for_codex = codex_skills() / "lint-rules";
  // One path for each agent, in the order in which the agents were given.
  EXPECT_EQ(*installed, (std::vector<std::string>{for_claude.string(), for_codex.string()}));
  EXPECT_FALSE(fs::exists(for_claude / ".git"));
  const Origin want{from, review->source, "1.0"};
  EXPECT_EQ(read_text(for_claude / ".pelko-source.json"), origin_text(want));
  // The copy keeps the mode of each file, so a script that can be run stays so.
  EXPECT_EQ(fs::status(for_claude / "run.sh").permissions(),
            fs::status(repo / "run.sh").permissions());

  // Listed for each agent, with the origin's source and place.
  write_text(claude_skills() / "alpha" / "SKILL.md", "---\nname: alpha\n---\n");
  // The listing takes names from the front matter, so this one is Alpha although its folder is
  // Alpha2. The plain file and the folder without a SKILL.md written next are passed over.
  write_text(claude_skills() / "Alpha2" / "SKILL.md", "---\nname: Alpha\n---\n");
  write_text(claude_skills() / "plain-file", "x");
  write_text(claude_skills() / "no-skill" / "README.md", "x");
  const auto listed = list_installed_skills(project_paths(*db_));
  // Four are alpha, Alpha and Lint Rules twice. Sorting by byte would give Alpha, Lint Rules, Lint
  // Rules, alpha; Lint Rules at positions 2 and 3 shows that case is ignored, and the agent
  // decides between equal names.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[2].name, "Lint Rules");
  EXPECT_EQ(listed[2].agent, "claude");
  EXPECT_EQ(listed[3].agent, "codex");
  EXPECT_EQ(listed[3].from, from);
  EXPECT_EQ(listed[3].source, review->source);
  EXPECT_EQ(listed[3].version, "1.0");
  EXPECT_EQ(listed[3].scope, "machine");
  EXPECT_FALSE(listed[3].project_id);
  // The origin file written by the install is not listed as part of the skill.
  EXPECT_EQ(listed[3].files, (std::vector<std::string>{"SKILL.md", "notes.txt", "run.sh"}));

  // Nothing changed upstream.
  auto same = check_skill_update(for_claude, scratch());
  ASSERT_TRUE(same) << same.error();
  // The outer value says whether the check worked, the inner one whether there is an update. The
  // origin file differs from the one in the repository, and that must not count as a change.
  EXPECT_FALSE(*same);

  // The origin changes: one file edited, one removed, one added, a new version.
  write_text(repo / "SKILL.md",
             "---\nname: Lint Rules\ndescription: Checks style\nversion: 2.0\n---\n");
  // The clone made by the check sees only what is committed, so the edit of SKILL.md has to go
  // into this commit too.
  ASSERT_TRUE(sh(repo,
                 "git rm -q notes.txt && echo new > extra.md && git add -A && "
                 "git commit -q -m two"));
  auto changed = check_skill_update(for_claude, scratch());
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_TRUE(*changed);
  // The first star opens the result, the second the optional in it. run.sh is the same on both
  // sides and so appears in none of the three lists.
  const auto& c = **changed;
  EXPECT_EQ(c.dir, for_claude.string());
  EXPECT_EQ(c.added, std::vector<std::string>{"extra.md"});
  EXPECT_EQ(c.removed, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(c.changed, std::vector<std::string>{"SKILL.md"});
  EXPECT_EQ(c.review.version, "2.0");
  // The check fetched a new clone, and its folder is what the update is applied from below.
  EXPECT_NE(c.review.dir, review->dir);

  // Applying it, with the staging folder of an interrupted update still there.
  write_text(claude_skills() / ".lint-rules-update" / "stale.txt", "x");
  ASSERT_TRUE(apply_skill_update(*db_, for_claude, c.review.dir));
  EXPECT_FALSE(fs::exists(claude_skills() / ".lint-rules-update"));
  EXPECT_FALSE(fs::exists(claude_skills() / ".lint-rules-backup"));
  // stale.txt is missing here, so the old staging folder was emptied before the new files were
  // copied into it.
  EXPECT_EQ(list_skill_files(for_claude),
            (std::vector<std::string>{"SKILL.md", "extra.md", "run.sh"}));
  auto origin = read_skill_origin(for_claude);
  ASSERT_TRUE(origin);
  // apply_skill_update is given only a folder, so the address has to be carried over from the old
  // origin file while the version and source are renewed.
  EXPECT_EQ(origin->from, from);
  EXPECT_EQ(origin->version, "2.0");
  EXPECT_EQ(origin->source, c.review.source);
  auto after = check_skill_update(for_claude, scratch());
  ASSERT_TRUE(after) << after.error();
  EXPECT_FALSE(*after);
  EXPECT_TRUE(fs::exists(for_codex / "notes.txt"));  // the other agent's copy is its own

  // Uninstall.
  ASSERT_TRUE(uninstall_skill(*db_, for_codex));
  EXPECT_FALSE(fs::exists(for_codex));
  EXPECT_TRUE(fs::exists(for_claude));
}

TEST_F(Skills, OnlyDirectSkillFoldersOfManagedFoldersAreRemovedOrReplaced) {
  const fs::path skill = claude_skills() / "fmt";
  write_text(skill / "SKILL.md", "x");
  write_text(skill / "inner" / "SKILL.md", "x");
  write_text(claude_skills() / "bare" / "README.md", "x");
  write_text(root_ / "loose" / "SKILL.md", "x");
  // In order: a skill inside a skill, the skills folder itself, a folder without SKILL.md, a skill
  // outside the managed folders, and three spellings. The path through inner/.. leads to fmt, a
  // real skill, and is still refused: such paths are not resolved into an acceptable one.
  const fs::path cases[] = {
      skill / "inner",       claude_skills(),        claude_skills() / "bare", root_ / "loose",
      claude_skills() / ".", skill / "inner" / "..", fs::path("fmt"),
  };
  for (const auto& dir : cases) {
    auto r = uninstall_skill(*db_, dir);
    ASSERT_FALSE(r) << dir;
    EXPECT_EQ(r.error(), "This is not an installed skill.") << dir;
    // The source is a valid skill here, so the refusal can only come from the target.
    auto u = apply_skill_update(*db_, dir, skill);
    ASSERT_FALSE(u) << dir;
    EXPECT_EQ(u.error(), "This is not an installed skill.") << dir;
  }
  EXPECT_TRUE(fs::exists(skill / "inner" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(root_ / "loose" / "SKILL.md"));
  // Now the other way round: the target is an installed skill and the source does not exist.
  EXPECT_FALSE(apply_skill_update(*db_, skill, root_ / "nothing"));

  // A skills folder reached through a link is still recognised.
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", root_ / "via");
  ::setenv("PELKO_DESKTOP_CODEX_HOME", (root_ / "via").c_str(), 1);
  // The Codex home is set to the link, while the skill is written and named by its real path.
  // Comparing the two as plain text would not match them. TearDown puts the variable back.
  write_text(root_ / "elsewhere" / "skills" / "k" / "SKILL.md", "x");
  EXPECT_TRUE(uninstall_skill(*db_, root_ / "elsewhere" / "skills" / "k"));

  // A skill linked into a skills folder goes as a link; what it points to stays.
  write_text(root_ / "mine" / "SKILL.md", "x");
  fs::create_symlink(root_ / "mine", claude_skills() / "mine");
  // The two are fmt and mine: bare has no SKILL.md, inner lies too deep and k is already gone.
  ASSERT_EQ(list_installed_skills({}).size(), 2u);
  ASSERT_TRUE(uninstall_skill(*db_, claude_skills() / "mine"));
  // symlink_status looks at the link itself instead of following it, so this shows that the link
  // is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_skills() / "mine")));
  EXPECT_TRUE(fs::exists(root_ / "mine" / "SKILL.md"));
}

TEST_F(Skills, AFailedUpdatePutsTheOldSkillBack) {
  const fs::path repo = make_origin();
  auto installed =
      install_skill(*db_, repo, "Lint Rules", "machine", std::nullopt, {"claude"}, repo.string());
  ASSERT_TRUE(installed) << installed.error();
  const fs::path skill = claude_skills() / "lint-rules";
  // A skills folder that cannot be written: the update fails and the installed skill stays.
  write_text(root_ / "newer" / "SKILL.md", "---\nname: Lint Rules\nversion: 9\n---\n");
  // Without write permission on the parent, no entry in it can be created, renamed or removed,
  // which an update needs for its staging folder and its swap.
  fs::permissions(claude_skills(), fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  auto applied = apply_skill_update(*db_, skill, root_ / "newer");
  // Restored before any assertion can leave the test, because TearDown could not delete the tree
  // otherwise.
  fs::permissions(claude_skills(), fs::perms::owner_all, fs::perm_options::replace);
  // Root is not held back by permission bits, so under root the update may succeed; the version
  // expected below follows the outcome.
  if (::geteuid() != 0) {
    ASSERT_FALSE(applied);
    EXPECT_FALSE(applied.error().empty());
  }
  EXPECT_TRUE(fs::exists(skill / "SKILL.md"));
  EXPECT_EQ(read_skill_origin(skill)->version, applied ? "9" : "1.0");
}

// The folders of the scratch folder, by name.
std::vector<std::string> folders_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // The result is sorted because directory order is unspecified.
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Skills, AReviewReadsABoundedPartOfEachFileAndNamesWhatItDidNotRead) {
  const fs::path skill = root_ / "heavy";
  write_text(skill / "SKILL.md", "---\nname: heavy\n---\nSee https://small.example.com/a\n");
  // Past the size read as text, with an address at its end: sparse, so it costs no disk.
  {
    std::ofstream big(skill / "big.txt", std::ios::binary);
    // Writing starts 40 bytes short of 1 GiB and the text is 36 bytes long, so the file ends 4
    // bytes below 1 GiB; the gap before it is left as a hole.
    big.seekp((std::streamoff{1} << 30) - 40);
    big << " https://far.example.com/never-seen ";
  }
  // The text after the spaces is 27 bytes long, so the file is kMaxSkillTextBytes - 30 + 27, three
  // bytes under the limit, and must be read to its very end.
  write_text(skill / "fits.txt",
             std::string(kMaxSkillTextBytes - 30, ' ') + " https://edge.example.com/x");
  // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here, so
  // the review has to notice the file type before it opens anything.
  ASSERT_EQ(::mkfifo((skill / "pipe").c_str(), 0600), 0);

  auto review =
      std::async(std::launch::async, [&] { return fetch_skill(skill.string(), scratch()); });
  if (review.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Returning alone would hang, since the future's destructor waits for its thread. Opening and
    // closing the write end lets a blocked reader reach end of file, and O_NONBLOCK keeps this
    // open from waiting in its turn.
    ADD_FAILURE() << "the review is stuck on the FIFO";
    ::close(::open((skill / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
    return;
  }
  auto r = review.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, (std::vector<std::string>{"SKILL.md", "big.txt", "fits.txt", "pipe"}));
  // The hosts come in the order of the files, SKILL.md before fits.txt, and are not sorted. The
  // one at the end of big.txt is absent because that file was not read.
  EXPECT_EQ(r->network, (std::vector<std::string>{"small.example.com", "edge.example.com"}));
  EXPECT_EQ(r->unscanned, (std::vector<std::string>{"big.txt", "pipe"}));
  EXPECT_EQ(to_json(*r)["unscanned"], pelko::OJson::array({"big.txt", "pipe"}));

  // Installing it copies what has content and passes the FIFO over.
  fs::remove(skill / "big.txt");
  auto installed = std::async(std::launch::async, [&] {
    return install_skill(*db_, skill, "heavy", "machine", std::nullopt, {"claude"}, "");
  });
  if (installed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the install is stuck on the FIFO";
    ::close(::open((skill / "pipe").c_str(), O_WRONLY | O_NONBLOCK));
    return;
  }
  auto done = installed.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(list_skill_files(claude_skills() / "heavy"),
            (std::vector<std::string>{"SKILL.md", "fits.txt"}));
}

TEST_F(Skills, ReviewClonesGoOnceNothingCopiesFromThemAndAtStart) {
  const fs::path repo = make_origin();
  const std::string from = file_url(repo);
  const fs::path empty_repo = root_ / "not-a-skill";
  write_text(empty_repo / "README.md", "x");
  ASSERT_TRUE(sh(empty_repo, "git init -q && git add -A && git commit -q -m one"));

  // A clone that holds no skill is removed with the refusal.
  ASSERT_FALSE(fetch_skill(file_url(empty_repo), scratch()));
  EXPECT_EQ(folders_in(scratch()), std::vector<std::string>{});

  // A clone stays while it can be installed from, and goes with the install.
  auto review = fetch_skill(from, scratch());
  ASSERT_TRUE(review) << review.error();
  const std::string clone = fs::path(review->dir).filename();
  EXPECT_EQ(folders_in(scratch()), std::vector<std::string>{clone});
  ASSERT_TRUE(
      install_skill(*db_, review->dir, "Lint Rules", "machine", std::nullopt, {"claude"}, from));
  EXPECT_EQ(folders_in(scratch()), std::vector<std::string>{});

  // A check that finds nothing new keeps no clone.
  auto same = check_skill_update(claude_skills() / "lint-rules", scratch());
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);
  EXPECT_EQ(folders_in(scratch()), std::vector<std::string>{});

  // At start, what an earlier run left goes once it is old; a clone a running review holds
  // stays however old, and a young one of an earlier run stays to be installed from.
  const auto old = fs::file_time_type::clock::now() - kUnheldCloneAge - std::chrono::minutes(1);
  const fs::path stale = scratch() / "11111111-1111-4111-8111-111111111111";
  fs::create_directories(stale / "deep");
  // Set after deep is created, because adding an entry renews the time of the folder that holds
  // it.
  fs::last_write_time(stale, old);
  auto held = fetch_skill(from, scratch());
  ASSERT_TRUE(held) << held.error();
  const std::string kept = fs::path(held->dir).filename();
  fs::last_write_time(held->dir, old);
  const std::string young = "22222222-2222-4222-8222-222222222222";
  fs::create_directories(scratch() / young);
  tidy_skill_folders(*db_);
  // The name of the held clone is not known beforehand, so the expected list is sorted the way
  // folders_in sorts.
  auto expected = std::vector<std::string>{kept, young};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folders_in(scratch()), expected);
  EXPECT_TRUE(fs::exists(fs::path(held->dir) / "SKILL.md"));
  // No review of this process holds this one, so it would disturb the count of held clones below.
  fs::remove_all(scratch() / young);

  // However many reviews are left open, one process keeps only the newest few clones.
  for (std::size_t i = 0; i < kHeldClones + 3; ++i) ASSERT_TRUE(fetch_skill(from, scratch()));
  EXPECT_EQ(folders_in(scratch()).size(), kHeldClones);
  EXPECT_FALSE(fs::exists(held->dir));
}

TEST_F(Skills, AnUpdateNeverLeavesTheSkillMissing) {
  const fs::path repo = make_origin();
  ASSERT_TRUE(
      install_skill(*db_, repo, "Lint Rules", "machine", std::nullopt, {"claude"}, repo.string()));
  const fs::path skill = claude_skills() / "lint-rules";
  const fs::path newer = root_ / "newer";
  write_text(newer / "SKILL.md", "---\nname: Lint Rules\nversion: 2\n---\n");

  // The swap is one step: a reader never finds the skill gone, however often it looks.
  std::atomic<bool> done = false;
  std::atomic<int> missing = 0;
  std::thread watcher([&] {
    while (!done) {
      // access opens nothing, so the watcher can look very often and is likely to hit even a short
      // gap between two renames.
      if (::access((skill / "SKILL.md").c_str(), F_OK) != 0) ++missing;
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Even rounds apply newer and odd ones repo. The last round is 299, an odd one, so the skill
    // ends at version 1.0.
    auto applied = apply_skill_update(*db_, skill, i % 2 ? repo : newer);
    // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends
    // the whole program.
    if (!applied) ADD_FAILURE() << applied.error();
  }
  done = true;
  watcher.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(read_skill_origin(skill)->version, "1.0");
  // Neither the staging folder nor the backup may be left over after 300 updates.
  EXPECT_EQ(folders_in(claude_skills()), std::vector<std::string>{"lint-rules"});

  // An update killed between stepping the old folder aside and putting the new one in place (as a
  // file system that cannot swap does it) is put back at start, and then updates again.
  fs::rename(skill, claude_skills() / ".lint-rules-backup");
  // The staging folder holds a half-written copy. Recovery must take the backup and drop this, so
  // SKILL.md is compared with the one in repo below.
  write_text(claude_skills() / ".lint-rules-update" / "SKILL.md", "half");
  tidy_skill_folders(*db_);
  EXPECT_EQ(read_skill_origin(skill)->version, "1.0");
  EXPECT_EQ(read_text(skill / "SKILL.md"), read_text(repo / "SKILL.md"));
  EXPECT_EQ(folders_in(claude_skills()), std::vector<std::string>{"lint-rules"});
  ASSERT_TRUE(apply_skill_update(*db_, skill, newer));
  EXPECT_EQ(read_skill_origin(skill)->version, "2");
  EXPECT_EQ(folders_in(claude_skills()), std::vector<std::string>{"lint-rules"});

  // The same state found by the next update of that skill.
  fs::rename(skill, claude_skills() / ".lint-rules-backup");
  // No tidying runs in between, so the skill folder does not exist when this call begins. It has
  // to restore the backup itself before checking that the target is an installed skill.
  ASSERT_TRUE(apply_skill_update(*db_, skill, repo)) << "not put back";
  EXPECT_EQ(read_skill_origin(skill)->version, "1.0");
  EXPECT_EQ(folders_in(claude_skills()), std::vector<std::string>{"lint-rules"});
}

}  // namespace
