// Compressed PDOS files through both programs: each format gives the plain
// file's results byte for byte; damaged, cut and over-large streams end
// with status 2 and a diagnostic that names the format, never with a table.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

struct format {
  const char* name;
  const char* ext;
  const char* compress;  // a shell command from standard input to standard output
};

const format formats[] = {
    {"gzip", "gz", "gzip -c"},
    {"zstd", "zst", "zstd -q -c"},
    {"xz", "xz", "xz -c"},
    {"bzip2", "bz2", "bzip2 -c"},
};

int sh(const std::string& cmd) {
  int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}

bool have(const char* tool) {
  return sh(std::string("command -v ") + tool + " > /dev/null 2>&1") == 0;
}

using outcome = pdos_test::pdos_outcome;

// pdos sum with the arguments, split at blanks.
outcome pdos_sum_in(const fs::path& dir, const std::string& args,
                    const std::string& stdin_file = "") {
  std::vector<std::string> words = {"sum"};
  std::size_t at = 0;
  while (at < args.size()) {
    std::size_t end = args.find(' ', at);
    if (end == std::string::npos) end = args.size();
    if (end > at) words.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  return pdos_test::run_pdos(dir, words, stdin_file);
}

void compress(const fs::path& dir, const format& f, const std::string& from,
              const std::string& to) {
  ASSERT_EQ(sh("cd '" + dir.string() + "' && " + f.compress + " < " + from + " > " + to), 0);
}

TEST(CompressedInput, SameResultsAsThePlainFileInBothPrograms) {
  const fs::path ex = PDOS_EXAMPLES;
  const std::string plain = read_file(ex / "bafeo3.pdos");
  for (const format& f : formats) {
    if (!have(f.compress)) GTEST_SKIP() << f.compress << " is not installed";
    scratch_dir d;
    write_file(d / "in.pdos", plain);
    std::string z = std::string("in.pdos.") + f.ext;
    compress(d.path, f, "in.pdos", z);
    // Two members, streams or frames, one after the other.
    write_file(d / "a", plain.substr(0, 100000));
    write_file(d / "b", plain.substr(100000));
    compress(d.path, f, "a", "a.z");
    compress(d.path, f, "b", "b.z");
    write_file(d / "two.z", read_file(d / "a.z") + read_file(d / "b.z"));
    for (const std::string& file : {z, std::string("two.z")}) {
      outcome r = pdos_sum_in(d.path, file + " all");
      EXPECT_EQ(r.status, 0) << f.name << " " << file << r.err;
      EXPECT_EQ(r.out, read_file(ex / "bafeo3-all.dat")) << f.name << " " << file;
      fs::remove(d / "o.dat");
      auto s = run_in(d.path, file + "\no.dat\nO\n0\n");
      EXPECT_EQ(s.status, 0) << f.name << s.diagnostics;
      EXPECT_EQ(read_file(d / "o.dat"), read_file(ex / "bafeo3-O.dat")) << f.name << " " << file;
    }
    // Standard input, compressed.
    outcome r = pdos_sum_in(d.path, "- 2:3d", (d / z).string());
    EXPECT_EQ(r.status, 0) << f.name << r.err;
    EXPECT_EQ(r.out, read_file(ex / "bafeo3-atom2-3d.dat")) << f.name;
  }
}

TEST(CompressedInput, DamagedStreamsEndWithStatusTwoAndNoTable) {
  const std::string plain = read_file(fs::path(PDOS_EXAMPLES) / "bafeo3.pdos");
  for (const format& f : formats) {
    if (!have(f.compress)) GTEST_SKIP() << f.compress << " is not installed";
    scratch_dir d;
    write_file(d / "in.pdos", plain);
    compress(d.path, f, "in.pdos", "in.z");
    const std::string z = read_file(d / "in.z");
    std::string flipped = z;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    struct damage {
      const char* what;
      std::string bytes;
    } cases[] = {
        {"cut in the middle", z.substr(0, z.size() / 2)},
        {"cut near the end", z.substr(0, z.size() - 3)},
        {"flipped byte", flipped},
        {"trailing data", z + "garbage\n"},
    };
    for (const damage& c : cases) {
      write_file(d / "bad.z", c.bytes);
      outcome r = pdos_sum_in(d.path, "bad.z all");
      EXPECT_EQ(r.status, 2) << f.name << ", " << c.what << ": " << r.err;
      EXPECT_EQ(r.out, "") << f.name << ", " << c.what;
      EXPECT_NE(r.err.find(f.name), std::string::npos) << f.name << ", " << c.what << ": " << r.err;
      fs::remove(d / "o.dat");
      auto s = run_in(d.path, "bad.z\no.dat\nO\n0\n");
      EXPECT_EQ(s.status, 2) << f.name << ", " << c.what << ": " << s.console;
      EXPECT_NE(s.diagnostics.find(f.name), std::string::npos) << f.name << ", " << c.what;
      EXPECT_EQ(read_file(d / "o.dat").find("#    Energy"), std::string::npos)
          << f.name << ", " << c.what;
    }
  }
}

// An xz stream cut into blocks with their sizes, as a threaded encoder
// writes it, is decoded on several threads: the same results as the plain
// file, and a cut or damaged stream never ends in a table.
TEST(CompressedInput, XzInBlocksGivesThePlainResultsAndFaultsAsOneBlock) {
  if (!have("xz")) GTEST_SKIP() << "xz is not installed";
  const fs::path ex = PDOS_EXAMPLES;
  const std::string plain = read_file(ex / "bafeo3.pdos");
  scratch_dir d;
  write_file(d / "in.pdos", plain);
  const format blocks{"xz", "xz", "xz -T4 --block-size=16384 -c"};
  compress(d.path, blocks, "in.pdos", "in.xz");
  const std::string z = read_file(d / "in.xz");
  outcome r = pdos_sum_in(d.path, "in.xz all");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(ex / "bafeo3-all.dat"));
  auto s = run_in(d.path, "in.xz\no.dat\nO\n0\n");
  EXPECT_EQ(s.status, 0) << s.diagnostics;
  EXPECT_EQ(read_file(d / "o.dat"), read_file(ex / "bafeo3-O.dat"));
  std::string flipped = z;
  flipped[z.size() / 2] = static_cast<char>(flipped[z.size() / 2] ^ 0x5a);
  std::string index_flipped = z;
  index_flipped[z.size() - 20] = static_cast<char>(index_flipped[z.size() - 20] ^ 0x5a);
  struct damage {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in the middle", z.substr(0, z.size() / 2)},
      {"cut after the first blocks", z.substr(0, z.size() / 5)},
      {"cut near the end", z.substr(0, z.size() - 3)},
      {"flipped byte", flipped},
      {"flipped byte in the index", index_flipped},
  };
  for (const damage& c : cases) {
    write_file(d / "bad.xz", c.bytes);
    r = pdos_sum_in(d.path, "bad.xz all");
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err, "") << c.what;
    fs::remove(d / "o.dat");
    s = run_in(d.path, "bad.xz\no.dat\nO\n0\n");
    EXPECT_EQ(s.status, 2) << c.what << ": " << s.console;
    EXPECT_NE(s.diagnostics, "") << c.what;
    EXPECT_EQ(read_file(d / "o.dat").find("#    Energy"), std::string::npos) << c.what;
  }
}

TEST(CompressedInput, DamagedTextReportsItsDecompressedLine) {
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  scratch_dir d;
  std::string plain = read_file(fs::path(PDOS_EXAMPLES) / "bafeo3.pdos");
  // Line 300 is a data line; make its first number malformed.
  std::size_t at = 0;
  for (int line = 1; line < 300; ++line) at = plain.find('\n', at) + 1;
  std::size_t digit = plain.find_first_of("0123456789", at);
  plain[digit] = 'x';
  write_file(d / "in.pdos", plain);
  ASSERT_EQ(sh("cd '" + d.path.string() + "' && gzip in.pdos"), 0);
  outcome r = pdos_sum_in(d.path, "in.pdos.gz all");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("pdos: in.pdos.gz:300: expected a real number", 0), 0u) << r.err;
}

TEST(CompressedInput, WindowAboveTheLimitIsRefused) {
  scratch_dir d;
  write_file(d / "in.pdos", read_file(fs::path(PDOS_EXAMPLES) / "small.pdos"));
  struct c {
    const char* tool;
    const char* command;  // through a pipe, so that the window is not cut to the size
    const char* need;
  } cases[] = {
      {"zstd", "cat in.pdos | zstd -q --long=28 -c > big.z", "needs 256 MiB to decompress"},
      {"xz", "cat in.pdos | xz --lzma2=dict=192MiB -c > big.z", "MiB to decompress"},
  };
  for (const c& x : cases) {
    if (!have(x.tool)) continue;
    ASSERT_EQ(sh("cd '" + d.path.string() + "' && " + x.command), 0) << x.tool;
    outcome r = pdos_sum_in(d.path, "big.z all");
    EXPECT_EQ(r.status, 2) << x.tool;
    EXPECT_NE(r.err.find(x.need), std::string::npos) << x.tool << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// With too few descriptors left for the decoder's event descriptor, both
// programs say which call failed, not that a thread could not start. The
// limit is raised from 4 until the event descriptor is what fails (what
// comes before it depends on the descriptors the test leaves open).
TEST(CompressedInput, TooFewDescriptorsSayWhichCallFailed) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' check of a vptr opens a pipe to see whether memory can
  // be read; with this few descriptors that fails, and it reports an
  // invalid vptr before the program can say anything.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  scratch_dir d;
  write_file(d / "in.pdos", read_file(fs::path(PDOS_EXAMPLES) / "small.pdos"));
  ASSERT_EQ(sh("cd '" + d.path.string() + "' && gzip in.pdos"), 0);
  write_file(d / "answers", "in.pdos.gz\no.dat\n0\n0\n");
  struct program {
    std::string command;
    std::string message;
  } programs[] = {
      {std::string("'") + PDOS_BINARY + "' sum in.pdos.gz all",
       "pdos: cannot create an event descriptor: Too many open files\n"},
      {std::string("'") + PDOS_SUM_BINARY + "'",
       "pdos-sum: cannot create an event descriptor: Too many open files\n"},
  };
  for (const program& p : programs) {
    bool seen = false;
    for (int n = 4; n <= 16 && !seen; ++n) {
      fs::remove(d / "err");
      // The redirections first: the shell needs descriptors of its own for them.
      int status =
          sh("cd '" + d.path.string() + "' && exec < answers > /dev/null 2> err && ulimit -n " +
             std::to_string(n) + " && exec " + p.command);
      const std::string err = read_file(d / "err");
      EXPECT_EQ(err.find("cannot start a thread"), std::string::npos) << n << ": " << err;
      if (err == p.message) {
        seen = true;
        EXPECT_EQ(status, 2) << p.command;
      }
    }
    EXPECT_TRUE(seen) << p.command << ": no limit made the event descriptor fail";
  }
}

}  // namespace
