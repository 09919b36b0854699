// The command-line decoder's inputs and outputs: several inputs in one run
// (-o DIR/, or each output beside its input), the exit status the worst of
// them, a run that lacks something saying what, and --program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/container_writers.h"
#include "support/reference_decoders.h"

namespace {

// The static's initialiser runs once per process: the first call wipes and recreates the folder
// with its out/ subfolder, and later calls only return the path, so files placed there stay for
// the following runs.
const std::string &dir() {
  static const std::string d = [] {
    const std::string p = std::string(AACDEC_BINARY_DIR) + "/cli_inputs_test";
    EXPECT_EQ(std::system(("rm -rf '" + p + "' && mkdir -p '" + p + "/out'").c_str()), 0);
    return p;
  }();
  return d;
}

struct run_result {
  int status = -1;
  std::string err;
};

// The shell enters dir() first, so relative names in args and in the messages resolve there. args
// goes in unquoted for the shell to split into words. Each run overwrites the log, and status
// stays -1 unless the shell exits normally.
run_result run(const std::string &args) {
  const std::string cli = std::string(AACDEC_BINARY_DIR) + "/tools/aacdec/aacdec";
  const std::string log = dir() + "/stderr.txt";
  const int rc = std::system(("cd '" + dir() + "' && " AACDEC_EMULATOR " '" + cli + "' " + args + " 2>'" + log + "' >/dev/null").c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  const std::vector<uint8_t> e = refdec::read_file(log);
  r.err.assign(e.begin(), e.end());
  return r;
}

// A file of zero bytes counts as absent, so an output that was created but never filled does not
// pass.
bool exists(const std::string &name) { return !refdec::read_file(dir() + "/" + name).empty(); }

TEST(CliInputs, SeveralInputsAndWhatIsMissing) {
  const std::vector<uint8_t> example = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(example.empty());
  ASSERT_TRUE(refdec::write_file(dir() + "/a.aac", example));
  std::vector<uint8_t> damaged = example;
  // The 300 bytes are inserted, not written over: everything from offset 20000 on moves back, and
  // the example must be at least that long.
  damaged.insert(damaged.begin() + 20000, 300, 0x11);
  ASSERT_TRUE(refdec::write_file(dir() + "/b.aac", damaged));
  // Both programs carry the same frames, under the numbers 1 and 4 that the last row's message
  // lists.
  ASSERT_TRUE(refdec::write_file(
      dir() + "/c.ts",
      cwriter::ts_mux({{1, 0x1000, {{0x100, 0x0F, cwriter::adts_frames_of(example)}}},
                       {4, 0x1001, {{0x101, 0x0F, cwriter::adts_frames_of(example)}}}})));
  struct row {
    const char *name, *args;
    int status;
    const char *err;                   // the message must contain it ("" any)
    std::vector<const char *> written;  // files that must be there after
  };
  // With a.aac good and b.aac damaged, the statuses 0 and 2 give 2, and both outputs are still
  // written. a.aac and out/../a.aac differ in spelling but both map to out/a.wav.
  const row rows[] = {
      {"one input alone", "a.aac", 1, "no output for a.aac: give -o OUT.wav", {}},
      {"no input", "-q", 1, "no input", {}},
      {"into a folder", "a.aac c.ts -o out/", 0, "", {"out/a.wav", "out/c.wav"}},
      {"one damaged: the worst status", "a.aac b.aac -o out", 2, "b.aac -> out/b.wav", {"out/a.wav", "out/b.wav"}},
      {"beside the inputs", "a.aac c.ts", 0, "c.ts -> c.wav", {"a.wav", "c.wav"}},
      {"a missing input among others", "nothere.aac a.aac -o out/", 1, "cannot open nothere.aac", {"out/a.wav"}},
      {"two inputs, one output file", "a.aac b.aac -o x.wav", 1, "2 inputs need -o DIR/", {}},
      {"two inputs, one output name", "a.aac out/../a.aac -o out/", 1, "two inputs would both be written to out/a.wav", {}},
      {"a folder that is not there", "a.aac b.aac -o nowhere/", 1, "the output folder nowhere/ does not exist", {}},
      {"the program by number", "--program 4 c.ts -o p4.wav", 0, "", {"p4.wav"}},
      {"a program that is not there", "--program 9 c.ts -o p9.wav", 1, "MPEG-TS has no program 9 (programs 1, 4)", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Without this, an output left by an earlier row could satisfy or break a later one. The
    // inputs end in .aac and .ts, so they survive.
    ASSERT_EQ(std::system(("cd '" + dir() + "' && rm -f *.wav out/*.wav").c_str()), 0);
    const run_result got = run(r.args);
    EXPECT_EQ(got.status, r.status) << got.err;
    EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
    for (const char *f : r.written) EXPECT_TRUE(exists(f)) << f;
    if (r.written.empty()) EXPECT_FALSE(exists("a.wav") || exists("out/a.wav") || exists("x.wav"));
  }
}

}  // namespace
