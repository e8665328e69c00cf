/*
 * Makes the decoder tests' text and its compressed forms with command-line compressors, or reads
 * them from a folder filled earlier. The accessors try the shared folder first, otherwise generate
 * and compress, and keep each result in a function-local static for the rest of the process. The
 * writer bypasses them: it makes a fresh text, compresses it on several threads and stores the
 * files under the names the accessors read. Each compression is a shell command working on two
 * files in a scratch folder of the process.
 */
#include "support/compressed_text.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace pdos_test {
namespace {

namespace fs = std::filesystem;
using pdos::compression;

// Text shaped like a PDOS data block, with values fresh on every run.
std::string make_text(std::size_t size) {
  std::mt19937_64 rng(std::random_device{}());
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  std::string out;
  // A line has 52 characters and the loop stops at the first length of size or more, so the text
  // overshoots by at most 51 bytes and fits the reserve.
  out.reserve(size + 128);
  out += "# generated test data\n";
  char line[128];
  for (long n = 1; out.size() < size; ++n) {
    int len = std::snprintf(line, sizeof line, "%6ld %14.6E %14.6E %14.6E\n", n, value(rng),
                            value(rng), value(rng));
    out.append(line, static_cast<std::size_t>(len));
  }
  return out;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush pushes buffered bytes out here, so a full disk becomes an exception; the stream's
  // destructor would swallow the error.
  if (!f.flush()) throw std::runtime_error("cannot write " + p.string());
}

// The folder of the compressor's input and output files, removed at exit.
struct scratch_folder {
  fs::path path;
  scratch_folder() {
    std::string tmpl = (fs::temp_directory_path() / "pdos-compress-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and path is taken from
    // tmpl only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~scratch_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& scratch() {
  // Made on the first compression, so a process that reads everything from the shared folder
  // creates none; initialization happens once even when several threads arrive together.
  static const scratch_folder d;
  return d.path;
}

const char* compressor(compression c) {
  switch (c) {
    case compression::gzip: return "gzip -c";
    case compression::zstd: return "zstd -q -c";
    case compression::xz: return "xz -T1 -3 -c";
    case compression::bzip2: return "bzip2 -c";
    case compression::none: break;
  }
  return "cat";
}

const std::array<compression, 4> formats = {compression::gzip, compression::zstd, compression::xz,
                                            compression::bzip2};

// The files of the shared folder: the text, and per format its stream and
// the streams of its parts; the stream of xz blocks.
fs::path text_file(const fs::path& dir) { return dir / "text"; }
fs::path stream_file(const fs::path& dir, compression c) {
  return dir / (std::string("text.") + pdos::compression_name(c));
}
fs::path parts_file(const fs::path& dir, compression c) {
  return dir / (std::string("parts.") + pdos::compression_name(c));
}
fs::path xz_blocks_file(const fs::path& dir) { return dir / "text.xz-blocks"; }

const char* const blocks_command = "xz -T4 --block-size=65536 -3 -c";

// The folder a CTest run shares, or null.
const char* shared_folder() {
  const char* dir = std::getenv("PDOS_COMPRESSED_TEXT");
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

std::vector<std::string_view> parts(std::string_view t) {
  // The parts overlap: the second covers bytes 1000 to 1049575 and the third starts at 1001000, so
  // 48576 bytes come twice and the joined parts are not the text itself. A text shorter than
  // 1001000 bytes makes the last substr throw.
  return {t.substr(0, 1000), t.substr(1000, 1 << 20), t.substr(1001000)};
}

std::string compress_parts(compression c, std::string_view t) {
  std::string z;
  for (std::string_view part : parts(t)) z += compress(c, part);
  return z;
}

}  // namespace

const std::string& text() {
  static const std::string t =
      shared_folder() != nullptr ? read_bytes(text_file(shared_folder())) : make_text(3u << 20);
  return t;
}

std::string compress_with(const std::string& command, std::string_view data) {
  static std::atomic<int> serial{0};
  // The atomic counter gives each call its own pair of names, such as in0 and in0.z, because
  // write_compressed_text gets here on several threads at once.
  fs::path in = scratch() / ("in" + std::to_string(serial++));
  fs::path out = in;
  out += ".z";
  write_bytes(in, data);
  std::string cmd = command + " < '" + in.string() + "' > '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
  std::string z = read_bytes(out);
  fs::remove(in);
  fs::remove(out);
  return z;
}

std::string compress(compression c, std::string_view data) {
  return compress_with(compressor(c), data);
}

const std::string& compressed(compression c) {
  static std::map<compression, std::string> cache;
  auto it = cache.find(c);
  if (it == cache.end()) {
    std::string z = shared_folder() != nullptr ? read_bytes(stream_file(shared_folder(), c))
                                               : compress(c, text());
    // Map nodes stay put when other formats are added, so references returned earlier remain
    // valid.
    it = cache.emplace(c, std::move(z)).first;
  }
  return it->second;
}

std::vector<std::string_view> text_parts() { return parts(text()); }

const std::string& compressed_parts(compression c) {
  static std::map<compression, std::string> cache;
  auto it = cache.find(c);
  if (it == cache.end()) {
    std::string z = shared_folder() != nullptr ? read_bytes(parts_file(shared_folder(), c))
                                               : compress_parts(c, text());
    it = cache.emplace(c, std::move(z)).first;
  }
  return it->second;
}

const std::string& xz_blocks() {
  static const std::string z = shared_folder() != nullptr
                                   ? read_bytes(xz_blocks_file(shared_folder()))
                                   : compress_with(blocks_command, text());
  return z;
}

int write_compressed_text(const fs::path& dir) {
  try {
    fs::create_directories(dir);
    // Calls make_text because text() would read the shared folder if PDOS_COMPRESSED_TEXT is set.
    // Declared before jobs, t outlives the threads that refer to it: when a get below throws,
    // destroying the futures waits for their threads, and only then does t go.
    const std::string t = make_text(3u << 20);
    // Each stream on its own thread: the slowest compressor sets the time.
    std::vector<std::pair<fs::path, std::future<std::string>>> jobs;
    for (compression c : formats) {
      jobs.emplace_back(stream_file(dir, c),
                        std::async(std::launch::async, [c, &t] { return compress(c, t); }));
      jobs.emplace_back(parts_file(dir, c),
                        std::async(std::launch::async, [c, &t] { return compress_parts(c, t); }));
    }
    jobs.emplace_back(xz_blocks_file(dir), std::async(std::launch::async, [&t] {
                        return compress_with(blocks_command, t);
                      }));
    for (auto& [file, job] : jobs) write_bytes(file, job.get());
    write_bytes(text_file(dir), t);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "cannot make the compressed text in " << dir.string() << ": " << e.what() << '\n';
    return 1;
  }
}

}  // namespace pdos_test
