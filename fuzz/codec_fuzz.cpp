// Fuzzes the compressed input of the tool (gzip, zstd, xz, bzip2) through
// the byte source, against each format's own library as the reference: the
// corpus holds valid streams of each, which the fuzzer damages.
//
// The reference decodes the input as one stream of the format its first
// bytes name (zlib for gzip), members or frames one after the other, with
// the same rules for what may follow the last one: nothing, zero bytes
// after gzip, stream padding after xz. Input no magic names is plain text.
//
// Checked for every input:
// - the byte source accepts the stream exactly when the reference does, and
//   then gives the same bytes; on a fault, its bytes and the reference's
//   agree as far as both go, and a diagnostic names the file;
// - pdos sum over the stream ends as pdos sum over the reference's bytes
//   when the reference accepts them (the same status, table and
//   diagnostic), and with status 2, no table and a diagnostic otherwise.
#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/sum_command.hpp"
#include "run.hpp"
#include "scratch_folder.hpp"
#include "source/inflate.hpp"
#include "source/source.hpp"

namespace {

namespace fs = std::filesystem;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Decoded bytes, the reference's or the tool's, and whether the stream was
// whole and sound.
struct decoded {
  std::string bytes;
  bool ok = false;
};

constexpr std::size_t out_step = std::size_t{1} << 16;
// Beyond this the fuzzer's input is a bomb: neither side is followed further.
constexpr std::size_t out_limit = std::size_t{64} << 20;

decoded ref_gzip(std::string_view in) {
  decoded d;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return d;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[out_step];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int r = inflate(&z, Z_NO_FLUSH);
    d.bytes.append(buf, sizeof buf - z.avail_out);
    if (d.bytes.size() > out_limit) break;
    if (r == Z_STREAM_END) {
      std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
      if (rest.empty() || rest.find_first_not_of('\0') == std::string_view::npos) {
        d.ok = true;
        break;
      }
      if (rest.size() < 2 || rest.substr(0, 2) != "\x1f\x8b") break;
      inflateReset(&z);
      continue;
    }
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return d;
}

decoded ref_zstd(std::string_view in) {
  decoded d;
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27);
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  char buf[out_step];
  std::size_t r = 1;
  for (;;) {
    ZSTD_outBuffer dst{buf, sizeof buf, 0};
    r = ZSTD_decompressStream(dctx, &dst, &src);
    d.bytes.append(buf, dst.pos);
    if (ZSTD_isError(r) || d.bytes.size() > out_limit) break;
    if (src.pos == src.size && dst.pos < dst.size) {
      d.ok = r == 0;
      break;
    }
  }
  ZSTD_freeDCtx(dctx);
  return d;
}

decoded ref_xz(std::string_view in) {
  decoded d;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, pdos::inflate_window_limit + (std::size_t{1} << 20),
                          LZMA_CONCATENATED) != LZMA_OK)
    return d;
  s.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  s.avail_in = in.size();
  char buf[out_step];
  for (;;) {
    s.next_out = reinterpret_cast<std::uint8_t*>(buf);
    s.avail_out = sizeof buf;
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    d.bytes.append(buf, sizeof buf - s.avail_out);
    if (r == LZMA_STREAM_END) d.ok = true;
    if (r != LZMA_OK || d.bytes.size() > out_limit) break;
  }
  lzma_end(&s);
  return d;
}

decoded ref_bzip2(std::string_view in) {
  decoded d;
  char buf[out_step];
  for (;;) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return d;
    b.next_in = const_cast<char*>(in.data());
    b.avail_in = static_cast<unsigned>(in.size());
    int r = BZ_OK;
    while (r == BZ_OK) {
      b.next_out = buf;
      b.avail_out = sizeof buf;
      r = BZ2_bzDecompress(&b);
      d.bytes.append(buf, sizeof buf - b.avail_out);
      if (d.bytes.size() > out_limit) break;
      if (r == BZ_OK && b.avail_in == 0 && b.avail_out > 0) r = BZ_UNEXPECTED_EOF;
    }
    in.remove_prefix(in.size() - b.avail_in);
    BZ2_bzDecompressEnd(&b);
    if (r != BZ_STREAM_END) return d;
    if (in.empty()) {
      d.ok = true;
      return d;
    }
    if (in.substr(0, 3) != "BZh") return d;
  }
}

decoded reference(std::string_view in) {
  switch (pdos::sniff(in)) {
    case pdos::compression::gzip: return ref_gzip(in);
    case pdos::compression::zstd: return ref_zstd(in);
    case pdos::compression::xz: return ref_xz(in);
    case pdos::compression::bzip2: return ref_bzip2(in);
    case pdos::compression::none: break;
  }
  return {std::string(in), true};
}

const fs::path& work_dir() { return fuzz_support::scratch_folder("pdos-codec-fuzz"); }

void put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  expect(static_cast<bool>(out), "cannot write the input file");
}

// Everything the byte source gives for the file, and how it ended.
decoded through_source(const fs::path& p, std::string& diagnostic) {
  decoded d;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  expect(fd >= 0, "cannot open the input file");
  pdos::run_stop end = pdos::guarded([&] {
    pdos::source s;
    pdos::open_file_source(s, fd, p.string(), pdos::file_buffer_size);
    for (;;) {
      d.bytes.append(s.buf + s.pos, s.end - s.pos);
      s.pos = s.end;
      if (d.bytes.size() > out_limit) return;
      if (!fill(s)) break;
    }
    expect(s.error == 0, "a read error on a plain file");
    pdos::finish_source(s);
    d.ok = true;
  });
  ::close(fd);
  diagnostic = end.source + ": " + end.what;
  return d;
}

struct sum_run {
  int status;
  std::string out, err;
};

sum_run sum_of(const fs::path& p) {
  pdos::cli::sum_options opt;
  opt.file = p.string();
  opt.selections = {"all"};
  opt.quiet = true;
  std::ostringstream out, err;
  int status = pdos::cli::sum_command(opt, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  fs::path file = work_dir() / "in";
  decoded want = reference(in);
  put(file, in);
  std::string why;
  decoded got = through_source(file, why);
  if (want.bytes.size() > out_limit || got.bytes.size() > out_limit) return 0;
  expect(got.ok == want.ok, "the byte source and the reference disagree on the stream");
  if (want.ok) {
    expect(got.bytes == want.bytes, "the byte source gives other bytes than the reference");
  } else {
    std::size_t n = std::min(got.bytes.size(), want.bytes.size());
    expect(got.bytes.compare(0, n, want.bytes, 0, n) == 0,
           "the bytes before the fault differ from the reference's");
    expect(why.find(file.string()) != std::string::npos, "a fault without the file's name");
  }

  sum_run packed = sum_of(file);
  if (want.ok) {
    put(file, want.bytes);
    sum_run plain = sum_of(file);
    expect(packed.status == plain.status, "pdos sum ends otherwise on the stream");
    expect(packed.out == plain.out, "pdos sum writes another table for the stream");
    expect(packed.err == plain.err, "pdos sum says something else for the stream");
  } else {
    expect(packed.status == 2, "pdos sum on a damaged stream ends with a status other than 2");
    expect(packed.out.empty(), "pdos sum on a damaged stream writes a table");
    expect(!packed.err.empty(), "pdos sum on a damaged stream says nothing");
  }
  return 0;
}
