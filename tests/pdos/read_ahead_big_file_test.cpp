// The real binaries on a file past the size from which they read ahead by
// themselves: each run on the file must end exactly as the same run on the
// same bytes brought through a FIFO of the same name, which is read as the
// bytes come. The file is made once per test binary, and damaged in place
// for a case (each damage keeps the size) and repaired after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "read/parsed_runs.hpp"
#include "source/read_ahead.hpp"
#include "source/source.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_binary;
using pdos_test::scratch_dir;

// Past the default threshold from where the source stands after its first
// read (a whole buffer), with room to spare.
constexpr std::size_t wanted_size = std::size_t{68} << 20;
constexpr int nt = 200;
constexpr int orbitals_per_round = 64;

// The file: the header, then the records of 64 orbitals written again and
// again. The offsets are those of lines of the last round, of the round in
// the middle, and of the line after the last record.
struct big_file {
  scratch_dir dir;  // file/data.pdos, and fifo/data.pdos, a FIFO
  std::size_t size = 0;
  std::size_t rounds = 0;
  std::size_t middle_row = 0;  // a data line of the round in the middle
  std::size_t late_row = 0;    // a data line of the last round
  std::size_t late_attr = 0;   // an attribute line of the last round
  std::size_t end_tag = 0;     // "</pdos>"
  fs::path file() const { return dir / "file"; }
  fs::path fifo() const { return dir / "fifo"; }
};

const big_file& the_file() {
  static const std::unique_ptr<big_file> made = [] {
    auto f = std::make_unique<big_file>();
    fs::create_directory(f->file());
    fs::create_directory(f->fifo());
    EXPECT_EQ(::mkfifo((f->fifo() / "data.pdos").c_str(), 0644), 0);
    std::mt19937 rng(68u);
    char b[96];
    std::string head = "<pdos>\n<nspin>2</nspin>\n<norbitals>0</norbitals>\n<npoints>" +
                       std::to_string(nt) + "</npoints>\n<energy_values units=\"eV\">\n";
    for (int i = 0; i < nt; ++i) {
      std::snprintf(b, sizeof b, "        %.5f\n", -12.0 + 0.11 * i);
      head += b;
    }
    head += "</energy_values>\n";
    std::string round;
    std::size_t middle_in_round = 0, late_in_round = 0, attr_in_round = 0;
    for (int o = 0; o < orbitals_per_round; ++o) {
      int atom = 1 + o % 4;
      std::snprintf(b, sizeof b, "<orbital\n index=\"%d\"\n atom_index=\"%d\"\n species=\"%s\"\n",
                    o + 1, atom, atom % 2 == 1 ? "Fe" : "O");
      round += b;
      round += " position=\"0.0 0.5 1.0\"\n";
      if (o == 62) attr_in_round = round.size();
      std::snprintf(b, sizeof b, " n=\"%d\"\n l=\"%d\"\n m=\"0\"\n z=\"1\"\n>\n<data>\n", 3 + o % 2,
                    o % 3);
      round += b;
      // Fixed-point lines in most records (those of the damaged rows among
      // them), the exponent form in some.
      const char* form = o % 5 == 4 ? "%16.7E%16.7E\n" : "%12.5f%12.5f\n";
      for (int i = 0; i < nt; ++i) {
        if (o == 10 && i == 50) middle_in_round = round.size();
        if (o == 57 && i == 100) late_in_round = round.size();
        std::snprintf(b, sizeof b, form, static_cast<double>(rng() % 2000000) / 100000.0 - 2.0,
                      static_cast<double>(rng() % 2000000) / 100000.0 - 2.0);
        round += b;
      }
      round += "</data>\n</orbital>\n";
    }
    const std::size_t rounds = (wanted_size - head.size()) / round.size() + 1;
    std::ofstream out(f->file() / "data.pdos", std::ios::binary | std::ios::trunc);
    out << head;
    for (std::size_t r = 0; r < rounds; ++r) out << round;
    out << "</pdos>\n";
    out.close();
    const std::size_t last = head.size() + (rounds - 1) * round.size();
    f->rounds = rounds;
    f->middle_row = head.size() + rounds / 2 * round.size() + middle_in_round;
    f->late_row = last + late_in_round;
    f->late_attr = last + attr_in_round;
    f->end_tag = last + round.size();
    f->size = f->end_tag + 8;
    return f;
  }();
  return *made;
}

// Bytes of the file replaced for the life of the object.
struct patch {
  int fd;
  std::size_t at;
  std::string old;
  patch(const fs::path& file, std::size_t offset, const std::string& bytes)
      : fd(::open(file.c_str(), O_RDWR | O_CLOEXEC)), at(offset), old(bytes.size(), '\0') {
    EXPECT_EQ(::pread(fd, old.data(), old.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(old.size()));
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  }
  ~patch() {
    EXPECT_EQ(::pwrite(fd, old.data(), old.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(old.size()));
    ::close(fd);
  }
  patch(const patch&) = delete;
  patch& operator=(const patch&) = delete;
};

// Writes the file into the FIFO for one reader, as a pipe brings it. The
// writer waits for the reader to open the FIFO, unless the reader is gone
// first; a reader that stops early leaves it a failed write (and a SIGPIPE,
// blocked on its thread and taken there).
class fifo_feeder {
 public:
  fifo_feeder(const fs::path& from, const fs::path& fifo)
      : writer_([this, from, fifo] { feed(from, fifo); }) {}
  ~fifo_feeder() {
    done_ = true;
    writer_.join();
  }
  fifo_feeder(const fifo_feeder&) = delete;
  fifo_feeder& operator=(const fifo_feeder&) = delete;

 private:
  void feed(const fs::path& from, const fs::path& fifo) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pdos::unique_fd out;
    // Without a reader a non-blocking open fails (ENXIO): tried again.
    while (!done_ && !out.open()) {
      out.fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (!out.open()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!out.open()) return;
    ::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
    pdos::unique_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
      ssize_t n = ::read(in.fd, buf.data(), buf.size());
      if (n <= 0 || pdos::write_all(out.fd, buf.data(), static_cast<std::size_t>(n)) != 0) break;
    }
    pdos::close_fd(out);
    timespec none{};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
  }
  std::atomic<bool> done_{false};
  std::thread writer_;
};

struct outcome {
  pdos_test::run_outcome run;
  std::string result;
};

// pdos-sum in dir on data.pdos, the result in out.dat.
outcome sum_in(const fs::path& dir, const std::string& answers) {
  fs::remove(dir / "out.dat");
  outcome o{run_binary(dir, "data.pdos\nout.dat\n" + answers), read_file(dir / "out.dat")};
  fs::remove(dir / "out.dat");
  return o;
}

TEST(ReadAheadBigFile, PdosSumOnTheFileAndThroughAFifoOfTheSameName) {
  const big_file& f = the_file();
  const fs::path file = f.file() / "data.pdos";
  ASSERT_EQ(fs::file_size(file), f.size);
  // The file is large enough to be read ahead: pdos-sum's default plan
  // reads it ahead wherever the host leaves it more than one CPU (which
  // depends on the other processes of the moment, so a plan with workers
  // tells).
  {
    pdos::unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    pdos::source src;
    pdos::open_pdos_source(src, fd.fd, "data.pdos", pdos::read_ahead_plan{2});
    EXPECT_TRUE(pdos::reading_ahead(src) != nullptr);
  }
  struct big_case {
    const char* name;
    std::size_t at;  // 0: the file as made
    std::string bytes;
    int status;
  } cases[] = {
      {"clean", 0, "", 0},
      {"a malformed number in the middle", f.middle_row + 6, "x", 2},
      // The row takes its second value from the line after, and so on to
      // "</data>", which is no number.
      {"a number missing near the end", f.late_row + 12, std::string(12, ' '), 2},
      {"an unknown line in the last records", f.late_attr + 1, "Q", 0},
  };
  for (const big_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<patch> hurt;
    if (c.at != 0) hurt = std::make_unique<patch>(file, c.at, c.bytes);
    const std::string answers = "Fe\n0\n";
    const outcome want = sum_in(f.file(), answers);
    outcome got;
    {
      fifo_feeder feeder(file, f.fifo() / "data.pdos");
      got = sum_in(f.fifo(), answers);
    }
    EXPECT_EQ(want.run.status, c.status) << want.run.diagnostics;
    EXPECT_EQ(got.run.status, want.run.status);
    EXPECT_EQ(got.run.diagnostics, want.run.diagnostics);
    EXPECT_EQ(got.run.console, want.run.console);
    EXPECT_TRUE(got.result == want.result) << "the result files differ";
    if (c.at == 0) {
      // The header, a note for each Fe orbital (half of them), the table.
      EXPECT_EQ(std::count(want.result.begin(), want.result.end(), '\n'),
                static_cast<std::ptrdiff_t>(3 + f.rounds * orbitals_per_round / 2 + 3 + nt));
    }
  }
}

TEST(ReadAheadBigFile, PdosSumCommandOnTheFileAndThroughAFifoOfTheSameName) {
  const big_file& f = the_file();
  const fs::path file = f.file() / "data.pdos";
  struct big_case {
    const char* name;
    std::size_t at;
    std::string bytes;
    int status;
  } cases[] = {
      {"clean", 0, "", 0},
      {"a number missing near the end", f.late_row + 12, std::string(12, ' '), 2},
  };
  for (const big_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<patch> hurt;
    if (c.at != 0) hurt = std::make_unique<patch>(file, c.at, c.bytes);
    // Eight workers on the file; the FIFO is read as it comes.
    const pdos_test::pdos_outcome want =
        pdos_test::run_pdos(f.file(), {"sum", "--threads", "8", "data.pdos", "Fe:d"});
    EXPECT_EQ(want.status, c.status) << want.err;
    pdos_test::pdos_outcome got;
    {
      fifo_feeder feeder(file, f.fifo() / "data.pdos");
      got = pdos_test::run_pdos(f.fifo(), {"sum", "--threads", "8", "data.pdos", "Fe:d"});
    }
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.out == want.out) << "standard output differs";
  }
}

}  // namespace
