// The command-line decoder interrupted by SIGINT, SIGTERM or SIGHUP while it
// writes a named output: the temporary file is removed, an existing output
// keeps its content, and the program ends by the signal (the shell's 130,
// 143, 129).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_decoders.h"

namespace {

std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

TEST(CliSignals, InterruptRemovesTheTemporaryFile) {
  // Under an emulator the signals would reach the emulator, not the program.
  if (*AACDEC_EMULATOR) GTEST_SKIP() << "the command-line decoder runs under " AACDEC_EMULATOR;
  const std::string cli = std::string(AACDEC_BINARY_DIR) + "/tools/aacdec/aacdec";
  const std::vector<uint8_t> example = refdec::read_file(AACDEC_SOURCE_DIR "/examples/example.aac");
  ASSERT_FALSE(example.empty());
  struct row {
    int sig;
    bool existing;  // an output file is there before
    int shell_status;
  };
  signal(SIGPIPE, SIG_IGN);  // the writer's pipe closes with the decoder
  const row rows[] = {{SIGINT, false, 130}, {SIGTERM, true, 143}, {SIGHUP, true, 129}, {SIGTERM, false, 143}};
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(strsignal(r.sig)) + (r.existing ? ", over an existing file" : ""));
    const std::string dir = std::string(AACDEC_BINARY_DIR) + "/cli_signals_test/" + std::to_string(r.sig) +
                            (r.existing ? "e" : "n");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string out = dir + "/out.wav";
    const std::vector<uint8_t> old_content{'o', 'l', 'd'};
    if (r.existing) ASSERT_TRUE(refdec::write_file(out, old_content));
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      close(in[0]);
      close(in[1]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(cli.c_str(), cli.c_str(), "-", "-o", out.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // The stream four times, then the pipe stays open: the decoder waits
    // for more with its temporary file written to.
    std::thread writer([&] {
      for (int k = 0; k < 4; ++k)
        if (write(in[1], example.data(), example.size()) != static_cast<ssize_t>(example.size())) return;
    });
    bool temp_seen = false;
    for (int i = 0; i < 200 && !temp_seen; ++i) {
      for (const std::string &n : files_in(dir)) temp_seen = temp_seen || n.find(".aacdec-") != std::string::npos;
      if (!temp_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temp_seen);
    kill(pid, r.sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    writer.join();
    close(in[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), r.sig);
    EXPECT_EQ(128 + WTERMSIG(status), r.shell_status);
    const std::vector<std::string> left = files_in(dir);
    if (r.existing) {
      ASSERT_EQ(left, std::vector<std::string>{"out.wav"});
      EXPECT_EQ(refdec::read_file(out), old_content);
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }
  }
}

}  // namespace
