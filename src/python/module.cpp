// pdos_sum, the Python module: a whole PDOS file as numpy arrays (read),
// the one-pass sum of several selections (sum) and their integrals and band
// moments (stats), on the scan and the selections of pdos.
//
// read sizes its arrays before it fills them. A regular file (compressed or
// not) is scanned twice: the first pass checks the file and counts the
// records with data, the arrays are then allocated once at their final size
// and the second pass stores every block straight into its row. Peak memory
// is the arrays plus the read buffer and the attributes of the records. A
// file that cannot be read twice (a pipe, a terminal) is read once into
// fixed-size chunks, copied once into the array at the end: there the peak
// is about twice the data array.
#include <fcntl.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/window.hpp"
#include "pdos/scan.hpp"
#include "read/data_line_kernel.hpp"
#include "select/batch_rows.hpp"
#include "select/curves.hpp"
#include "select/input.hpp"
#include "select/multi_sum.hpp"
#include "select/selection_expr.hpp"
#include "select/stats_rows.hpp"
#include "select/stats_writer.hpp"

namespace py = pybind11;

namespace pdos::python {

namespace {

// Null until the module's initialisation sets it, so nothing may raise through it before then. The
// pointer keeps its own reference beside the module attribute's, so it stays valid even if Python
// code deletes pdos_sum.PdosError.
PyObject* pdos_error = nullptr;

// The GIL must be held. error_already_set takes over the Python error that is pending at the
// moment it is built, so PyErr_SetString has to come first.
[[noreturn]] void raise_pdos_error(const std::string& what) {
  PyErr_SetString(pdos_error, what.c_str());
  throw py::error_already_set();
}

// The diagnostic of pdos for the ending, without the program's name.
[[noreturn]] void raise_stop(const run_stop& s) {
  // A diagnostic may hold several lines, each with its own prefix: "pdos: a\npdos: b" becomes
  // "a\nb".
  std::string d = diagnostic(s);
  const std::string prefix = "pdos: ";
  if (d.compare(0, prefix.size(), prefix) == 0) d.erase(0, prefix.size());
  for (std::size_t at = d.find("\n" + prefix); at != std::string::npos;
       at = d.find("\n" + prefix, at)) {
    // Erasing from at + 1 keeps the newline. The next search may start at the same place because
    // the prefix no longer follows it.
    d.erase(at + 1, prefix.size());
  }
  raise_pdos_error(d);
}

// The notices of the scan (pdos's words, one per line) as Python warnings.
void warn_notices(const std::string& notes) {
  // With no notices the stream is empty and the loop does not run.
  std::istringstream lines(notes);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 6, "pdos: ") == 0) line.erase(0, 6);
    // A nonzero return means that the user's warning filters turned the warning into an exception,
    // which is then pending. It is thrown on at once and the remaining notices are dropped.
    if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0) throw py::error_already_set();
  }
}

// A path as Python gives it (str, bytes or os.PathLike): its bytes, as
// os.fsencode makes them, and its text, as os.fsdecode does. A NUL byte
// is refused as open() refuses it.
struct file_path {
  // The bytes go to the system calls and the text goes back to Python, in PdosFile.path and in the
  // file name of an OSError. A name that is not UTF-8 thus reaches the system unchanged.
  std::string bytes;
  py::object text;
};

// Needs the GIL. Something that is not a path makes os.fsencode raise TypeError, which passes
// through to the caller.
file_path path_of(const py::object& file) {
  py::module_ os = py::module_::import("os");
  file_path p{py::bytes(os.attr("fsencode")(file)), os.attr("fsdecode")(file)};
  // The system calls take the path through c_str(), which would end at the first NUL and name
  // another file.
  if (p.bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return p;
}

// Ctrl-C while a file is read: the scan runs without the GIL and takes it
// briefly, now and then (see source::check), to run the signal handlers of
// Python. An exception they raise (KeyboardInterrupt) stops the scan, and
// is raised once the GIL is held again.
struct interrupt_check {
  // A null type means that nothing was raised. Otherwise the three pointers are owned references,
  // held from PyErr_Fetch in check_signals until PyErr_Restore in raise_if_interrupted hands them
  // back.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
};

// Called from inside the scan, where the GIL is released, so it must be taken before the first
// Python call. Python runs signal handlers in its main thread only; in another thread
// PyErr_CheckSignals returns 0 and the scan goes on.
void check_signals(void* ctx) {
  py::gil_scoped_acquire gil;
  if (PyErr_CheckSignals() == 0) return;
  auto& c = *static_cast<interrupt_check*>(ctx);
  // The fetch also clears the thread's error indicator, so no Python error is pending while the
  // C++ side unwinds without the GIL.
  PyErr_Fetch(&c.type, &c.value, &c.trace);
  // Leaves the scan by the same way as a fault of the file. guarded then reports a nonzero status,
  // which is why callers look at the interrupt before they look at the status.
  fatal("interrupted");
}

// Keeps a plain pointer to c, so c has to live, and stay where it is, as long as in is being read.
void watch_signals(input_file& in, interrupt_check& c) {
  in.src.check = check_signals;
  in.src.check_ctx = &c;
}

// Raises what a signal handler raised during the scan, if anything.
void raise_if_interrupted(interrupt_check& c) {
  // Call this with the GIL held and before testing the scan's status. An interrupted scan also
  // ends with the fatal "interrupted", and testing that first would give a PdosError in place of
  // KeyboardInterrupt.
  if (c.type == nullptr) return;
  PyErr_Restore(c.type, c.value, c.trace);
  // PyErr_Restore took over the three references. Clearing them keeps a second call from restoring
  // the same exception, which matters in read, where one interrupt_check serves both passes.
  c = interrupt_check{};
  throw py::error_already_set();
}

// Raises the OSError of Python (FileNotFoundError, PermissionError,
// IsADirectoryError, ...) when the file cannot be opened for reading;
// else tells whether it is a regular file.
bool check_readable(const file_path& file) {
  const std::string& path = file.bytes;
  struct stat info {};
  int err = 0;
  if (::stat(path.c_str(), &info) != 0) {
    err = errno;
  } else if (S_ISDIR(info.st_mode)) {
    // open() with O_RDONLY succeeds on a directory, so this error has to be made by hand.
    err = EISDIR;
  } else if (S_ISREG(info.st_mode)) {
    // Opened once to see that it may be read; a pipe is not, as that would
    // take its writer's first reader.
    int fd;
    // A signal can interrupt open() before it has done anything, and the call is then simply
    // repeated.
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // errno is saved before close(), which may overwrite it.
    if (fd < 0) err = errno;
    if (fd >= 0) ::close(fd);
  }
  if (err != 0) {
    // PyErr_SetFromErrnoWithFilenameObject reads errno and picks the subclass of OSError from it:
    // ENOENT gives FileNotFoundError, EACCES gives PermissionError.
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file.text.ptr());
    throw py::error_already_set();
  }
  return S_ISREG(info.st_mode);
}

// Sums the selections of s over the file in one scan without the GIL,
// stopped by Ctrl-C; then raises what ended the scan, if anything, and
// warns of its notices. after(in) runs in the same frame once the sums are
// complete, the input still open.
template <class After>
void scan_without_gil(multi_sum& s, const file_path& path, const read_ahead_plan& plan,
                      After after) {
  check_readable(path);
  std::ostringstream notes;
  interrupt_check interrupt;
  run_stop end;
  {
    // The scope ends before anything below raises or warns, since those calls need the GIL. Within
    // it, check_signals is the one piece that goes back to Python, and it takes the GIL for
    // itself.
    py::gil_scoped_release nogil;
    // guarded hands the ending back as a value, so the Python exception for it can be built after
    // the GIL is held again.
    end = guarded([&] {
      input_file in;
      watch_signals(in, interrupt);
      open_input(in, path.bytes, plan);
      // These are pointers: in lives only within this lambda, notes until the function returns.
      // The words of s must not be used once their targets are gone.
      s.words = {&in, &notes};
      scan_sums(s, in);
      // A selection can be said to match nothing only when the last record has been seen, so this
      // follows the scan. If it stops, after is not run.
      check_matched(s, in.shown);
      after(in);
    });
  }
  // The order matters: first the exception of a signal handler, then the fault of the file, then
  // the warnings. A scan that failed thus raises its error and its notices are not shown.
  raise_if_interrupted(interrupt);
  if (end.status != 0) raise_stop(end);
  warn_notices(notes.str());
}

// A selection of the module: the grammar of pdos, without =OUTPUT.
selection_expr selection_of(const std::string& text) {
  // Needs the GIL, as it raises. For "Fe:3d=out.dat" the parse succeeds and sets expr.output, and
  // the message then ends with "takes no =out.dat". The result is returned in Python arrays, so
  // there is no file to name.
  selection_expr expr;
  run_stop end = guarded([&] { expr = parse_or_stop(text); });
  if (end.status != 0) raise_stop(end);
  if (expr.output) {
    raise_pdos_error("bad selection \"" + escaped(text) +
                     "\": a selection here takes no =" + escaped(*expr.output));
  }
  return expr;
}

// --- read ---------------------------------------------------------------

// One orbital row of the orbitals array, laid out as its numpy dtype says.
struct orbital_row {
  std::int32_t index;
  std::int32_t atom_index;
  // A numpy "U" string has four bytes per character and no length field. Shorter labels are filled
  // up with zeros, which numpy drops when it reads them.
  char32_t species[label_width];
  std::int32_t n, l, m, z;
};

// The three lists are parallel: entry i of each describes the same field. Offsets come from
// offsetof, so they follow the compiler's layout: index is at 0, atom_index at 4 and species at 8.
py::dtype orbital_dtype() {
  py::list names, formats, offsets;
  auto field = [&](const char* name, const std::string& format, std::size_t offset) {
    names.append(name);
    formats.append(format);
    offsets.append(offset);
  };
  field("index", "i4", offsetof(orbital_row, index));
  field("atom_index", "i4", offsetof(orbital_row, atom_index));
  field("species", "U" + std::to_string(label_width), offsetof(orbital_row, species));
  field("n", "i4", offsetof(orbital_row, n));
  field("l", "i4", offsetof(orbital_row, l));
  field("m", "i4", offsetof(orbital_row, m));
  field("z", "i4", offsetof(orbital_row, z));
  py::dict d;
  d["names"] = names;
  d["formats"] = formats;
  d["offsets"] = offsets;
  // The distance between rows is the size of the struct, padding included. orbital_array depends
  // on it when it steps through the array with an orbital_row pointer.
  d["itemsize"] = sizeof(orbital_row);
  return py::dtype::from_args(d);
}

// What a read keeps while it scans.
struct whole_read {
  // Stays open from the first pass to the second, which rewinds it instead of opening the path
  // again.
  input_file in;
  // Replaced by a fresh state at the start of each pass. References into it, such as to its grid,
  // end there.
  std::unique_ptr<scan_state> st = std::make_unique<scan_state>();
  fault_words words;
  // Its order is the file's order, so entry i belongs to row i of the data array. In a single pass
  // its size also tells where the next block goes.
  std::vector<orbital_attributes> orbitals;  // first pass: every record with data
  // Stays -1 until a block has been seen, which separates a file with no data records from one
  // whose grid is empty. It is not reset between the passes.
  std::int64_t nt = -1;                      // of the first block
  std::int32_t nspin = 0;
  // This is nt times nspin, and may be 0. In that case no storage pointer is handed out and
  // nothing is copied.
  std::size_t block = 0;  // values per block
  // Second pass: the data array, filled record by record.
  double* data = nullptr;
  // The number of rows the first pass counted, and so the capacity of data. stored is the next
  // free row and must not go past it.
  std::size_t records = 0;
  std::size_t stored = 0;
  // A single pass: fixed-size chunks of whole blocks.
  bool chunked = false;
  // Separate allocations, so a block already handed to the scan stays in place while the vector
  // grows, and nothing is copied until the end.
  std::vector<std::unique_ptr<double[]>> chunks;
  std::size_t per_chunk = 0;
};

// This is 8 MiB, or 1048576 doubles. With nt 1000 and nspin 2 a block has 2000 values, so a chunk
// takes 1048576 / 2000 = 524 whole blocks.
constexpr std::size_t chunk_bytes = std::size_t{8} << 20;

// The first block fixes the shape of every block; a file whose grid
// changes between records has no array of blocks.
void same_shape(whole_read& w) {
  const grid& g = w.st->g;
  // A negative spin count is taken as 0, so the product below cannot wrap round to a huge size.
  auto nspin = g.nspin > 0 ? g.nspin : 0;
  if (w.nt < 0) {
    w.nt = g.nt;
    w.nspin = nspin;
    w.block = static_cast<std::size_t>(g.nt) * static_cast<std::size_t>(nspin);
    // At least 1 in both odd cases: an empty block, which would otherwise divide by zero here and
    // in the modulo of choose_block, and a block larger than a chunk, which then gets a chunk to
    // itself.
    w.per_chunk = w.block == 0 ? 1 : std::max<std::size_t>(1, chunk_bytes / 8 / w.block);
    return;
  }
  if (g.nt != w.nt || nspin != w.nspin) {
    // line_no counts the lines already taken, so the message names the line after them.
    fatal_read(w.in.shown, w.in.src.line_no + 1,
               "expected a data block of " + std::to_string(w.nt) + " x " +
                   std::to_string(w.nspin) + " values as before, found one of " +
                   std::to_string(g.nt) + " x " + std::to_string(nspin));
  }
}

// What a scan of a read does with each block: count it (the block only
// checked), or store it, into its row of the array or into the last chunk.
enum class read_pass { count, store };

// The scan asks choose_block where the values of the next record shall go. Both passes share this
// class, so they agree on which records count and on the checks of their shape.
struct read_client final : scan_client {
  // A reference: the read outlives the client, which exists for one call of scan_pass.
  whole_read& w;
  read_pass pass;
  read_client(whole_read& read, read_pass p) : w(read), pass(p) {}
  void choose_block(const orbital_attributes& o, block_targets& out) override;
  // Both texts go through w.words, so its in and err must be set before the scan starts. scan_pass
  // sets in and read sets err.
  void fault(const scan_ending& e) override { stop_at_fault(w.words, e); }
  void notice(scan_notice n) override { write_notice(w.words, n); }
};

void read_client::choose_block(const orbital_attributes& o, block_targets& out) {
  // Comes first in both passes, because block and per_chunk, used below, are set by it on the
  // first record.
  same_shape(w);
  if (pass == read_pass::count) {
    // out.raw is left as it came, so the values are not stored. The attributes kept here are what
    // later gives the number of rows.
    w.orbitals.push_back(o);
    return;
  }
  if (w.chunked) {
    // Before the push the size is the number of this block, counted from 0. With 524 blocks per
    // chunk, block 523 goes to slot 523 of the first chunk, and block 524 gives k = 0 and opens
    // the second.
    std::size_t k = w.orbitals.size() % w.per_chunk;
    if (k == 0) w.chunks.push_back(std::make_unique<double[]>(w.per_chunk * w.block));
    w.orbitals.push_back(o);
    if (w.block > 0) out.raw = w.chunks.back().get() + k * w.block;
    return;
  }
  // The file now has more records than were counted. Stopping here, before the pointer is made,
  // keeps the pass from writing behind the end of the array. Too few records are noticed after the
  // pass, in read.
  if (w.stored == w.records) fatal(w.in.shown + " changed while it was read");
  if (w.block > 0) out.raw = w.data + w.stored * w.block;
  ++w.stored;
}

// One scan of the open file from where it stands.
void scan_pass(whole_read& w, read_pass pass) {
  // A new state, so that nothing the first pass learned is carried into the second. The state is
  // kept after the scan because read takes the energy grid from it.
  w.st = std::make_unique<scan_state>();
  w.words.in = &w.in;
  read_client client(w, pass);
  scan({w.in.src, *w.st, client});
  finish_source(w.in.src);
}

// The arrays, the attributes and len() all follow the same record order, so a mask from select can
// index data and orbitals directly.
struct pdos_file {
  py::array_t<double> energy;
  std::int32_t nspin = 0;
  py::array orbitals;
  py::array_t<double> data;
  // The C++ copy that select works on. The orbitals array is built from it separately, so writing
  // to that array in Python does not change what a selection matches.
  std::vector<orbital_attributes> attributes;
  py::object path;    // as os.fsdecode gives it
  std::string shown;  // as messages name it, escaped
};

// Needs the GIL. The array has attributes.size() rows, and with no records it is empty but still
// has its named fields.
py::array orbital_array(const std::vector<orbital_attributes>& attributes) {
  py::array out(orbital_dtype(),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(attributes.size())});
  auto* row = static_cast<orbital_row*>(out.mutable_data());
  for (const orbital_attributes& o : attributes) {
    *row = {};
    row->index = o.index;
    row->atom_index = o.atom_index;
    // Without the blanks of the fixed-width label, so that comparing with "Fe" works in numpy. The
    // trimmed text must fit in label_width characters, as the copy below goes by its length.
    std::string_view sp = trimmed(o.species);
    // Each byte is one character, as Latin-1 has it.
    for (std::size_t i = 0; i < sp.size(); ++i) {
      // The cast keeps bytes above 127 positive: 0xE9 becomes character 0xE9, where a signed char
      // would be extended to 0xFFFFFFE9, which is no character.
      row->species[i] = static_cast<unsigned char>(sp[i]);
    }
    row->n = o.n;
    row->l = o.l;
    row->m = o.m;
    row->z = o.z;
    ++row;
  }
  return out;
}

py::array_t<double> energy_array(const grid& g) {
  // Limits the copy to nmax values, whatever count the grid carries.
  auto nt = static_cast<std::size_t>(std::min<std::int64_t>(g.nt, nmax));
  py::array_t<double> out(nt);
  // The values are copied, so the array stays valid after the scan state is freed.
  if (nt > 0) std::memcpy(out.mutable_data(), g.energy.data(), nt * sizeof(double));
  return out;
}

pdos_file read(const py::object& file) {
  file_path path = path_of(file);
  check_readable(path);
  // From here the function scans, allocates the array once its size is known, and fills it: by a
  // second scan for a regular file, from the chunks otherwise.
  auto w = std::make_unique<whole_read>();
  std::ostringstream notes;
  w->words.err = &notes;
  interrupt_check interrupt;
  watch_signals(w->in, interrupt);
  run_stop end;
  bool regular = false;
  {
    py::gil_scoped_release nogil;
    end = guarded([&] {
      // One descriptor for both passes: a file renamed onto the path in
      // between is not read.
      open_input(w->in, path.bytes);
      // Asked of the open descriptor and not of the path, which may name something else by now.
      // Without that information the file counts as one that cannot be read twice.
      regular = w->in.have_info && S_ISREG(w->in.info.st_mode);
      w->chunked = !regular;
      // A pipe gives its bytes once, so its first pass already has to store them.
      scan_pass(*w, regular ? read_pass::count : read_pass::store);
    });
  }
  raise_if_interrupted(interrupt);
  if (end.status != 0) raise_stop(end);

  std::size_t records = w->orbitals.size();
  // Refers to the state of this first pass. The second pass replaces that state, so g must not be
  // used after it; the energies below are taken from w->st anew.
  const grid& g = w->st->g;
  // A file with no data records never set the shape. The grid's own numbers are used instead, so
  // data has shape (0, nt, nspin) and still agrees with energy.
  auto nt = static_cast<std::size_t>(w->nt >= 0 ? w->nt : std::min<std::int64_t>(g.nt, nmax));
  auto nspin = static_cast<std::size_t>(w->nt >= 0 ? w->nspin : std::max(0, g.nspin));
  pdos_file f;
  // Made while the GIL is held. The memory is not cleared, so each row must be written before the
  // array is returned, which the comparison of stored with records makes certain for the second
  // pass.
  f.data = py::array_t<double>({records, nt, nspin});
  // Taken here because the passes below write without the GIL and should not call into numpy. f
  // keeps the array alive meanwhile.
  double* out = f.data.mutable_data();
  if (regular) {
    w->data = out;
    w->records = records;
    std::ostringstream again;  // the same notices as the first pass
    // Replaces the stream of the first pass, whose notices are the ones shown. With one stream for
    // both, each warning would appear twice.
    w->words.err = &again;
    {
      py::gil_scoped_release nogil;
      end = guarded([&] {
        // The first pass left the descriptor at its end, so without going back the second would
        // find no records.
        if (!rewind_input(w->in)) fatal("cannot read " + w->in.shown + " again");
        scan_pass(*w, read_pass::store);
        // Rewritten in place between the passes, or while they ran.
        if (w->stored != w->records || input_changed(w->in)) {
          fatal(w->in.shown + " changed while it was read");
        }
      });
    }
    // The second pass can be interrupted too, and the same order of checks holds as after the
    // first.
    raise_if_interrupted(interrupt);
    if (end.status != 0) raise_stop(end);
  } else if (w->block > 0) {
    // With 524 blocks per chunk and 1000 records this copies 524 blocks, then 1000 - 524 = 476.
    // The min keeps the unused end of the last chunk out of the array.
    for (std::size_t r = 0; r < records; r += w->per_chunk) {
      std::size_t n = std::min(w->per_chunk, records - r);
      std::memcpy(out + r * w->block, w->chunks[r / w->per_chunk].get(),
                  n * w->block * sizeof(double));
      // Frees each chunk as soon as it has been copied, so the memory held falls during the loop
      // instead of at its end.
      w->chunks[r / w->per_chunk].reset();
    }
  }
  // Placed after both passes, so a file that turned out faulty raises its error without warnings
  // before it. Filters that make warnings errors let read raise here and return nothing.
  warn_notices(notes.str());
  f.path = path.text;
  f.shown = w->in.shown;
  f.energy = energy_array(w->st->g);
  f.nspin = static_cast<std::int32_t>(nspin);
  // Must come before the next move, which empties w->orbitals.
  f.orbitals = orbital_array(w->orbitals);
  f.attributes = std::move(w->orbitals);
  return f;
}

// Works on the attributes alone, so it neither opens the file again nor touches the data.
py::array_t<bool> select(const pdos_file& f, const std::string& selection) {
  selection_expr expr = selection_of(selection);
  py::array_t<bool> mask(f.attributes.size());
  bool* m = mask.mutable_data();
  std::int64_t taken = 0;
  // One flag per term of a curve such as A+B, because a term that takes nothing is an error even
  // when the others match.
  std::vector<bool> term_hit(expr.terms.size(), false);
  for (const orbital_attributes& o : f.attributes) {
    bool in = false;
    for (std::size_t t = 0; t < expr.terms.size(); ++t) {
      // The loop does not stop at the first match. A later term that takes the same orbital would
      // otherwise seem to match nothing: in "Fe+Fe:3d" the first term already takes each orbital
      // of the second.
      if (!matches(expr.terms[t], o)) continue;
      in = true;
      term_hit[t] = true;
    }
    // Stores the mask value and adds it as 0 or 1, so an orbital taken by two terms counts once.
    taken += (*m++ = in);
  }
  if (std::find(term_hit.begin(), term_hit.end(), false) != term_hit.end()) {
    // The error of sum for a selection, or a term of one, that matches
    // nothing.
    multi_sum s;
    // Replays the records into an empty sum, so that check_matched writes the message and no
    // second wording has to be kept in step with it.
    for (const orbital_attributes& o : f.attributes) note_orbital(s, o);
    // expr is moved from here on. Its entry is number 0, the one selection of this sum, and the
    // next lines put the counts found above in its place.
    add_selection(s, std::move(expr), nullptr);
    s.matched[0] = taken;
    s.term_matched[0] = term_hit;
    run_stop end = guarded([&] { check_matched(s, f.shown); });
    // Raised without testing the status: this branch is entered only when a term matched nothing,
    // which is what check_matched stops for.
    raise_stop(end);
  }
  return mask;
}

// --- sum ----------------------------------------------------------------

// threads=: None reads a large file ahead as pdos does; 1 reads it as it
// comes; N reads it ahead on N threads (at most 16 are used).
read_ahead_plan plan_of(const py::object& threads) {
  // As constructed, the plan is the one for threads=None and is returned unchanged.
  read_ahead_plan plan;
  if (threads.is_none()) return plan;
  // In Python bool is a subclass of int, so True would pass as 1 thread if it were not refused
  // first.
  if (py::isinstance<py::bool_>(threads) || !py::isinstance<py::int_>(threads)) {
    throw py::type_error("threads is None or an int");
  }
  auto n = threads.cast<long long>();
  if (n < 1) throw py::value_error("threads is at least 1");
  // The workers are the threads that read ahead, so 1 becomes 0 workers, 4 stays 4 and 100 is cut
  // to the maximum. The min is taken in long long, before the narrowing to int.
  plan.workers = n == 1 ? 0 : static_cast<int>(std::min<long long>(n, max_read_ahead_workers));
  return plan;
}

// Declared here because sum's request needs it; the definition is with stats, which shares it.
analysis::energy_window window_of(const py::object& window, std::string& typed);

// The keyword arguments of sum() as the request of pdos sum's options.
double finite_of(const char* name, const py::object& v) {
  // Converts as Python's float() does, so ints and numpy scalars work, and so does a string such
  // as "1.5". The infinities and NaN also convert, hence the test that follows.
  const double d = py::float_(v).cast<double>();  // TypeError for what is not a number
  if (!std::isfinite(d)) throw py::value_error(std::string(name) + "= takes a finite energy");
  return d;
}

std::string repr_of(const py::object& v) { return py::repr(v).cast<std::string>(); }

// Checks the keywords and packs them, touching no file. It needs the GIL, since it converts Python
// objects and raises.
curve_request request_of(const py::object& shift, const py::object& fermi, const py::object& window,
                         const py::object& gauss, const py::object& lorentz, bool per_atom,
                         const py::object& normalize, bool integrate) {
  curve_request r;
  r.keywords = true;
  // Tests for None and not for zero, so shift=0 together with fermi=0 is refused as well.
  if (!shift.is_none() && !fermi.is_none()) {
    throw py::value_error("shift= and fermi= exclude each other");
  }
  if (!shift.is_none()) {
    r.shift = finite_of("shift", shift);
    r.shift_text = repr_of(shift);
  } else if (!fermi.is_none()) {
    // A Fermi level is stored as a shift, since both are subtracted from the energies. The fermi
    // flag records which keyword was given.
    r.shift = finite_of("fermi", fermi);
    r.shift_text = repr_of(fermi);
    r.fermi = true;
  }
  if (!window.is_none()) {
    // window_of also writes its own form of the argument. It is not used here, as the request
    // carries the repr, as for the other keywords.
    std::string typed;
    r.window = window_of(window, typed);
    r.window_text = repr_of(window);
  }
  if (!gauss.is_none() && !lorentz.is_none()) {
    throw py::value_error("gauss= and lorentz= exclude each other");
  }
  // At most one of the two is given. When neither is, this picks lorentz, which is None, and the
  // request stays without broadening.
  const py::object& width = gauss.is_none() ? lorentz : gauss;
  if (!width.is_none()) {
    r.broaden = gauss.is_none() ? broadening::lorentz : broadening::gauss;
    r.width = py::float_(width).cast<double>();
    // Written as "not (finite and positive)", so NaN, infinity, zero and negative widths all end
    // in the error.
    if (!(std::isfinite(r.width) && r.width > 0)) {
      throw py::value_error(std::string(gauss.is_none() ? "lorentz" : "gauss") +
                            "= takes a positive width in eV");
    }
    r.width_text = repr_of(width);
  }
  if (!normalize.is_none()) {
    // Anything that is not a str becomes "" and falls through to the ValueError, so normalize=1
    // gives the same message as a misspelt word.
    const std::string n = py::isinstance<py::str>(normalize) ? normalize.cast<std::string>() : "";
    if (n == "max") {
      r.normalize = normalization::max;
    } else if (n == "area") {
      r.normalize = normalization::area;
    } else {
      throw py::value_error("normalize= takes \"max\" or \"area\"");
    }
  }
  r.per_atom = per_atom;
  r.integrate = integrate;
  return r;
}

// The kept rows of each table: (tables, kept, nspin).
py::array_t<double> kept_array(const std::vector<const sum_table*>& tables,
                               const analysis::index_range& kept, std::size_t nspin) {
  // kept is half open: first 10 and last 15 give 5 rows, and row 10 of the table becomes row 0 of
  // the result.
  const std::size_t rows = kept.last - kept.first;
  py::array_t<double> out({tables.size(), rows, nspin});
  // Filled by one running pointer, so the loops must nest as the axes do: table, energy, spin,
  // with the spin fastest. Swapping two of them would scramble the values without any error.
  double* o = out.mutable_data();
  for (const sum_table* t : tables) {
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < nspin; ++j) *o++ = (*t)[i + kept.first][j];
    }
  }
  return out;
}

py::tuple sum(const py::object& file, const py::args& selections, const py::object& threads,
              const py::object& shift, const py::object& fermi, const py::object& window,
              const py::object& gauss, const py::object& lorentz, bool per_atom,
              const py::object& normalize, bool integrate) {
  // The path, the thread count, the selections and the keywords are checked before the scan, so a
  // mistake in them is reported at once and not after reading a large file.
  file_path path = path_of(file);
  const read_ahead_plan plan = plan_of(threads);
  if (selections.empty()) throw py::type_error("sum() needs at least one selection");
  if (selections.size() > static_cast<std::size_t>(max_selections)) {
    throw py::value_error("at most " + std::to_string(max_selections) + " selections in one sum");
  }
  const curve_request request =
      request_of(shift, fermi, window, gauss, lorentz, per_atom, normalize, integrate);
  auto s = std::make_unique<multi_sum>();
  for (const py::handle& a : selections) {
    if (!py::isinstance<py::str>(a)) throw py::type_error("a selection is a str");
    // Selections are added in the order given, and that order becomes the first axis of the
    // results.
    add_selection(*s, selection_of(a.cast<std::string>()), nullptr);
  }
  std::string shown;
  // The input is closed when the scan function returns, so the name used in later messages is
  // copied out of it here.
  scan_without_gil(*s, path, plan, [&](const input_file& in) { shown = in.shown; });
  run_stop end;
  // With the GIL held: the transforms' plans are not made from two threads
  // at once.
  auto energy = std::make_unique<energy_grid>(s->st.g.energy);
  curve_result curves;
  // Works on the separate copy of the grid made above and on the sums in s. It also decides which
  // range of energies is kept, so the arrays cannot be sized before it.
  end = guarded([&] { finish_curves(*s, *energy, request, shown, curves); });
  if (end.status != 0) raise_stop(end);
  for (const std::string& n : curves.notices) {
    if (PyErr_WarnEx(PyExc_UserWarning, n.c_str(), 1) != 0) throw py::error_already_set();
  }
  // Bounds the inner loop of the copy by the number of spin columns a table row has.
  const auto nspin = static_cast<std::size_t>(std::clamp(s->st.g.nspin, 0, max_spin));
  const analysis::index_range kept = curves.kept;
  // The same half-open range as for the sums, so energy i belongs to row i of each curve.
  py::array_t<double> e(kept.last - kept.first);
  std::copy(energy->begin() + static_cast<std::ptrdiff_t>(kept.first),
            energy->begin() + static_cast<std::ptrdiff_t>(kept.last), e.mutable_data());
  std::vector<const sum_table*> tables;
  // Borrowed pointers: s owns the tables and lives until the function returns.
  for (const auto& t : s->sums) tables.push_back(t.get());
  py::array_t<double> sums = kept_array(tables, kept, nspin);
  if (!integrate) return py::make_tuple(e, sums);
  py::array_t<double> n({tables.size(), kept.last - kept.first, nspin});
  double* o = n.mutable_data();
  // Each curve's integrals lie in the order of the array, energies outside and spins inside.
  // std::copy returns the end of what it wrote, which is where the next curve starts.
  for (const std::vector<double>& c : curves.integrals) o = std::copy(c.begin(), c.end(), o);
  return py::make_tuple(e, sums, n);
}

// --- stats --------------------------------------------------------------

// window=: "A:B" as --window takes it, or a pair (A, B) with None for an
// open side.
analysis::energy_window window_of(const py::object& window, std::string& typed) {
  // Both sides start out open, and a side left unset does not limit the energies.
  analysis::energy_window w;
  if (window.is_none()) {
    typed = "window=None";
    return w;
  }
  // Strings come first because a str can itself be iterated: ":5" would otherwise be taken for a
  // pair of two one-character sides.
  if (py::isinstance<py::str>(window)) {
    const std::string text = window.cast<std::string>();
    std::string why;
    if (!analysis::parse_window(text, w, why)) {
      throw py::value_error("window \"" + escaped(text) + "\": " + why);
    }
    typed = "window=\"" + text + "\"";
    return w;
  }
  // Any iterable is accepted, so a list [A, B] works as well as a tuple. Something that cannot be
  // iterated raises TypeError in the conversion.
  py::tuple pair = py::tuple(py::reinterpret_borrow<py::iterable>(window));
  if (pair.size() != 2) throw py::value_error("window is \"A:B\" or a pair (A, B)");
  for (std::size_t k = 0; k < 2; ++k) {
    if (pair[k].is_none()) continue;
    double v = pair[k].cast<double>();
    if (!std::isfinite(v)) throw py::value_error("window: a side is not a finite energy");
    (k == 0 ? w.lo : w.hi) = v;
  }
  // Can only be tested when both sides are given. Equal sides pass and keep just the grid points
  // at that energy.
  if (w.lo && w.hi && *w.lo > *w.hi) {
    throw py::value_error("window: the lower side is above the upper side");
  }
  typed = "window=" + std::string(py::str(window));
  return w;
}

// Moments that are undefined come as NaN. They are given as None, which matches the null of the
// JSON output.
py::object number_or_none(double v) {
  return std::isfinite(v) ? py::object(py::float_(v)) : py::object(py::none());
}

py::list stats_rows_of(const file_path& path, const py::args& selections, const py::object& fermi,
                       const py::object& window, const py::object& label,
                       const py::object& threads) {
  // As in sum, the arguments are settled before the file is opened. The selections are parsed into
  // a list first because naming the curves needs them together.
  const read_ahead_plan plan = plan_of(threads);
  if (selections.empty()) throw py::type_error("stats() needs at least one selection");
  if (selections.size() > static_cast<std::size_t>(max_selections)) {
    throw py::value_error("at most " + std::to_string(max_selections) + " selections in one run");
  }
  std::vector<selection_expr> exprs;
  for (const py::handle& a : selections) {
    if (!py::isinstance<py::str>(a)) throw py::type_error("a selection is a str");
    exprs.push_back(selection_of(a.cast<std::string>()));
  }
  std::vector<std::string> labels;
  // A single str is one label. Iterating over it would make the labels "F" and "e" of "Fe".
  if (py::isinstance<py::str>(label)) {
    labels.push_back(label.cast<std::string>());
  } else if (!label.is_none()) {
    for (const py::handle& l : py::reinterpret_borrow<py::iterable>(label)) {
      if (!py::isinstance<py::str>(l)) throw py::type_error("a label is a str");
      labels.push_back(l.cast<std::string>());
    }
  }
  // Must run before the selections are moved into the sum below, since it works on exprs. A wrong
  // number of labels is thus reported before the scan.
  run_stop end = guarded([&] { name_curves(exprs, labels); });
  if (end.status != 0) raise_stop(end);
  double e_f = 0;
  if (!fermi.is_none()) {
    e_f = fermi.cast<double>();
    if (!std::isfinite(e_f)) throw py::value_error("fermi is not a finite energy");
  }
  std::string typed;
  const analysis::energy_window w = window_of(window, typed);

  auto s = std::make_unique<multi_sum>();
  for (selection_expr& expr : exprs) add_selection(*s, std::move(expr), nullptr);
  stats_table t;
  // The moments are computed while the input is still open and the GIL still released; a fault
  // found there is raised like one of the scan. Only C++ values are captured, so no Python object
  // is touched.
  scan_without_gil(*s, path, plan, [&](const input_file&) { t = stats_of(*s, e_f, w, typed); });
  py::list out;
  for (const stats_row& r : t.rows) {
    py::dict row;
    row["curve"] = py::str(r.curve);
    row["spin"] = py::str(r.spin);
    row["states"] = number_or_none(r.m.states);
    row["filled"] = number_or_none(r.m.filled);
    row["filling"] = number_or_none(r.m.filling);
    row["centre"] = number_or_none(r.m.centre);
    row["width"] = number_or_none(r.m.width);
    row["skewness"] = number_or_none(r.m.skewness);
    row["kurtosis"] = number_or_none(r.m.kurtosis);
    // Has a value just on the row of two spins together. On the others it is not finite and so
    // becomes None.
    row["polarization"] = number_or_none(r.polarization);
    out.append(row);
  }
  return out;
}

py::list stats(const py::object& file, const py::args& selections, const py::object& fermi,
               const py::object& window, const py::object& label, const py::object& threads) {
  return stats_rows_of(path_of(file), selections, fermi, window, label, threads);
}

// --- batch --------------------------------------------------------------

// The rows of pdos batch --format jsonl for one file, one JSON object per
// line: its stats rows, or its one error row. No exception for a fault of
// the file: like the command, a file that cannot be read is a row.
std::string batch_file_rows(const py::object& file, const py::object& fermi, bool fermi_missing,
                            const py::object& selections, const py::object& window,
                            const py::object& labels, const py::object& threads) {
  // Two kinds of failure are kept apart: a wrong argument raises, as it would be wrong for each
  // file, while a fault of this file is returned as its row so that the batch goes on.
  const std::string path = path_of(file).bytes;
  pdos::batch_options opt;
  for (const py::handle& a : py::reinterpret_borrow<py::iterable>(selections)) {
    if (!py::isinstance<py::str>(a)) throw py::type_error("a selection is a str");
    opt.selections.push_back(a.cast<std::string>());
  }
  if (opt.selections.empty()) throw py::type_error("batch() needs at least one selection");
  if (!labels.is_none()) {
    for (const py::handle& l : py::reinterpret_borrow<py::iterable>(labels)) {
      if (!py::isinstance<py::str>(l)) throw py::type_error("a label is a str");
      opt.labels.push_back(l.cast<std::string>());
    }
  }
  // Only the text form is taken here; batch() has already turned a pair into "A:B", with nothing
  // written for an open side.
  if (!window.is_none()) opt.window = window.cast<std::string>();
  pdos::batch_file f;
  // f keeps the address, so path has to outlive the call to file_result below.
  f.path = &path;
  f.plan = plan_of(threads);
  if (!fermi.is_none()) {
    double e = fermi.cast<double>();
    if (!std::isfinite(e)) throw py::value_error("fermi is not a finite energy");
    f.fermi = e;
  }
  pdos::batch_rows rows;
  // Checks the selections, labels and window. A fault in them stops the task with a PdosError and
  // does not become a row.
  run_stop end = guarded([&] { rows = pdos::stats_batch_rows(opt, pdos::row_format::jsonl); });
  if (end.status != 0) raise_stop(end);
  // The path had no entry in the mapping of levels. The row is made without opening the file, yet
  // after the arguments were checked.
  if (fermi_missing) {
    run_stop missing{status_fatal, escaped(path) + ": no Fermi level in fermi", {}, -1};
    return rows.error_row(path, pdos::row_message(missing));
  }
  item_result r;
  {
    // With the GIL released, tasks of a thread pool can read their files side by side. Nothing in
    // the call takes a Python object.
    py::gil_scoped_release nogil;
    r = pdos::file_result(rows.job(), rows, f);
  }
  // pybind11 decodes these bytes as UTF-8 into a str, which batch() then splits into lines of
  // JSON.
  return r.bytes;
}

// batch() itself: the list of files as tasks of an executor, or one after
// the other; the rows parsed as json.loads reads the lines of pdos batch.
const char* const batch_source = R"PY(
import functools as _functools


# The module's functions as Python functions of the module, so that they
# pickle by name (a task of a process pool or of Dask).
def _picklable(impl):
    @_functools.wraps(impl)
    def call(*args, **kwargs):
        return impl(*args, **kwargs)
    call.__qualname__ = impl.__name__
    call.__module__ = __name__
    return call


read = _picklable(read)
sum = _picklable(sum)
stats = _picklable(stats)


def _batch_task(path, fermi, fermi_missing, selections, window, labels, threads):
    return _batch_file(path, fermi, fermi_missing, selections, window, labels, threads)


def batch(paths, selections, *, executor=None, fermi=None, window=None, label=None,
          threads=None):
    import functools, json, numbers, os
    if isinstance(selections, str):
        selections = [selections]
    selections = list(selections)
    if isinstance(label, str):
        label = [label]
    paths = [os.fsdecode(p) for p in paths]
    if window is not None and not isinstance(window, str):
        lo, hi = window
        window = ("" if lo is None else repr(float(lo))) + ":" + ("" if hi is None else repr(float(hi)))
    if fermi is None or isinstance(fermi, numbers.Real):
        levels = [(fermi, False)] * len(paths)
    else:
        levels = [(fermi[p], False) if p in fermi else (None, True) for p in paths]
    if threads is None and executor is not None:
        threads = 1
    task = functools.partial(_batch_task, selections=selections, window=window, labels=label,
                             threads=threads)
    args = ([p for p in paths], [f for f, _ in levels], [m for _, m in levels])
    if executor is None:
        texts = [task(p, f, m) for p, f, m in zip(*args)]
    else:
        texts = list(executor.map(task, *args))
    rows = [json.loads(line) for text in texts for line in text.splitlines()]
    try:
        import pandas
    except ImportError:
        return rows
    return pandas.DataFrame(rows, columns=BATCH_COLUMNS)
)PY";

}  // namespace

}  // namespace pdos::python

namespace pyd = pdos::python;

// The order of the steps below matters: the exception first, then the C++ functions, and last the
// Python source that wraps them.
PYBIND11_MODULE(pdos_sum, m) {
  // The data-line kernel, chosen once as the programs choose it.
  if (std::string bad = pdos::data_lines::choose_kernel_from_environment(); !bad.empty()) {
    // A refused setting makes the import itself fail, so no function can run without a chosen
    // kernel.
    throw py::import_error(bad);
  }
  m.doc() = R"doc(Partial densities of states from PDOS files, as numpy arrays.

A PDOS file holds one energy grid and, for every orbital, its attributes
(atom index, species, n, l, m, z) and nt groups of nspin values. The module
reads it with the same scan as the pdos command, and selects orbitals with
the same grammar as `pdos sum`:

    curve     := selection { "+" selection }
    selection := who [ ":" orbitals ]
    who       := "all" | LABEL | atoms     atoms := range { "," range }
    range     := N | N "-" M               orbitals := item { "," item }
    item      := shell [ "(" names ")" ] | key "=" values
    shell     := [N] ("s" | "p" | "d" | "f")
    names     := name { "|" name }         values := INTEGER { "|" INTEGER }
    name      := x | y | z (p);  xy | yz | z2 | xz | x2-y2 | t2g | eg (d)
    key       := "n" | "l" | "m" | "z"

m runs from -l to l, m < 0 the sine-type function (p: -1 y, 0 z, 1 x; d:
-2 xy, -1 yz, 0 z2, 1 xz, 2 x2-y2; t2g = -2|-1|1, eg = 0|2); t2g and eg are
meaningful only when the file's axes are the local ones. A curve A+B takes
each orbital of A or B once. `pdos help selections` shows every form.

Example:

    >>> import pdos_sum
    >>> f = pdos_sum.read("examples/bafeo3.pdos")
    >>> f.energy.shape, f.nspin, f.data.shape
    ((240,), 2, (46, 240, 2))
    >>> fe3d = f.data[f.select("Fe:3d")]        # the Fe 3d records
    >>> e, sums = pdos_sum.sum("examples/bafeo3.pdos", "Fe:3d", "O:2p")
    >>> sums.shape                              # selection, energy, spin
    (2, 240, 2)
    >>> e, (t2g, eg) = pdos_sum.sum("examples/bafeo3.pdos", "Fe:3d(t2g)", "Fe:3d(eg)")
    >>> rows = pdos_sum.stats("examples/bafeo3.pdos", "Fe:3d", fermi=1.5)
    >>> [(r["spin"], round(r["centre"], 3)) for r in rows]
    [('up', -4.403), ('down', -0.986), ('up+down', -2.701)]

A fault of the file raises PdosError with its FILE:LINE: diagnostic.)doc";

  // Derived from ValueError, so code that catches ValueError also catches a faulty file or
  // selection, while an OSError from opening stays separate.
  pyd::pdos_error = PyErr_NewExceptionWithDoc(
      "pdos_sum.PdosError",
      "A fault of a PDOS file (FILE:LINE: what), a selection off the grammar or one that "
      "matches nothing.",
      PyExc_ValueError, nullptr);
  if (pyd::pdos_error == nullptr) throw py::error_already_set();
  // Adds a reference for the module, and the static pointer keeps the one it was created with.
  m.add_object("PdosError", py::handle(pyd::pdos_error));

  // No constructor is bound, so Python code gets such an object from read() alone. The attributes
  // cannot be rebound, though the arrays they give can be written to.
  py::class_<pyd::pdos_file>(m, "PdosFile",
                             "A whole PDOS file, as read by read(): the grid, the orbital "
                             "records and their data.")
      .def_readonly("energy", &pyd::pdos_file::energy, "The energy grid: float64, shape (nt,).")
      .def_readonly("nspin", &pyd::pdos_file::nspin, "Spin components per energy point.")
      .def_readonly("orbitals", &pyd::pdos_file::orbitals,
                    "One row per record with data, in file order: a structured array of "
                    "index, atom_index, species (str), n, l, m, z.")
      .def_readonly("data", &pyd::pdos_file::data,
                    "The data blocks: float64, shape (records, nt, nspin), one row per "
                    "orbital record, in file order.")
      .def_readonly("path", &pyd::pdos_file::path, "The file read.")
      .def("select", &pyd::select, py::arg("selection"),
           "select(selection) -> numpy bool array over orbitals: the records that the "
           "selection (the grammar of `pdos sum`, e.g. \"Fe:3d\") takes. Raises PdosError "
           "for a selection off the grammar or one that matches no orbital, as sum does.")
      .def(
          "__len__", [](const pyd::pdos_file& f) { return f.attributes.size(); },
          "The number of records with data.")
      .def("__repr__", [](const pyd::pdos_file& f) {
        // The path is formatted by Python's own str.format, as it is already a str, and nt is
        // taken from the length of the energy array.
        return py::str("<pdos_sum.PdosFile {}: {} records, nt {}, nspin {}>")
            .format(f.path, f.attributes.size(), f.energy.size(), f.nspin);
      });

  m.def("read", &pyd::read, py::arg("file"),
        R"(read(file) -> PdosFile: the whole PDOS file as arrays.

file is a path (str, bytes or os.PathLike; a name that is not UTF-8
works as bytes); Ctrl-C (KeyboardInterrupt) stops the reading. energy has
shape (nt,), data (records, nt, nspin), orbitals one row per record with
data. The arrays are sized before they are filled: a regular file is
scanned twice through one descriptor, once to check it and count its
records, once to store them (a file changed in between raises PdosError);
peak memory is then the arrays and about a megabyte more. Raises FileNotFoundError (or another
OSError) when the file cannot be opened, PdosError for a fault of the file.)");
  // The py::arg entries must stand in the order of the C++ parameters after the selections, as
  // pybind11 pairs them by position.
  m.def("sum", &pyd::sum, py::arg("file"), py::kw_only(), py::arg("threads") = py::none(),
        py::arg("shift") = py::none(), py::arg("fermi") = py::none(),
        py::arg("window") = py::none(), py::arg("gauss") = py::none(),
        py::arg("lorentz") = py::none(), py::arg("per_atom") = false,
        py::arg("normalize") = py::none(), py::arg("integrate") = false,
        R"(sum(file, *selections, threads=None, shift=None, fermi=None, window=None,
    gauss=None, lorentz=None, per_atom=False, normalize=None, integrate=False)
-> (energy, sums), or (energy, sums, integrals) with integrate=True.

Each selection summed in one pass. energy has shape (nt,), sums
(len(selections), nt, nspin): the values that `pdos sum` writes, added in
file order (the same doubles as a loop over read(file).data[mask] in file
order). Memory stays bounded whatever the size of the file; the GIL is
released while the file is scanned, and Ctrl-C (KeyboardInterrupt)
stops it; file is as for read(). threads is None (a large file is read
ahead on threads by the usable CPUs, as pdos does), 1 (no read-ahead: for
many files at once, e.g. one Dask task each) or N threads.

The keyword arguments do what the options of `pdos sum` of the same names
do, in this order:
  shift=E or fermi=E   every energy less E (not both);
  window="A:B" or (A, B)   only the energies A <= E <= B (after the
      shift); a side may be empty or None;
  gauss=SIGMA or lorentz=GAMMA   broadened on the whole grid before the
      window is cut, with a gaussian of standard deviation SIGMA eV (cut at
      4 SIGMA, its weights adding up to 1) or a lorentzian of full width at
      half maximum GAMMA eV (over the whole grid, neither cut nor
      normalised); the grid must be uniform; outside it counts as zero;
  per_atom=True   each curve divided by the number of distinct atoms in it;
  normalize="max" or "area"   each spin component divided by its largest
      value or by its trapezoid integral over the energies kept (one whose
      divisor is 0 is left as it is, with a warning);
  integrate=True   integrals: for each spin component, the running
      trapezoid integral from the first energy kept, shaped as sums.
Then energy and sums hold the energies kept, shifted.

Raises PdosError for a fault of the file, a selection off the grammar or
one that matches nothing, a window that keeps no energy, or broadening on a
grid that is not uniform; ValueError for a keyword argument that is not
one; FileNotFoundError when the file is missing.)");
  // The parameters after *selections can be given by keyword only, since positional arguments
  // after the file are taken as selections.
  m.def(
      "stats", &pyd::stats, py::arg("file"), py::arg("fermi") = py::none(),
      py::arg("window") = py::none(), py::arg("label") = py::none(),
      py::arg("threads") = py::none(),
      R"(stats(file, *selections, fermi=None, window=None, label=None, threads=None) -> list of dict

The rows of `pdos stats --format json`, as json.load gives them: one dict
per curve and spin component, in order, with the keys curve, spin, states,
filled, filling, centre, width, skewness, kurtosis and polarization; a value
that is empty there (not a finite number) is None. pandas.DataFrame(rows)
makes a table of them (None becomes NaN).

fermi is E_F in eV (energies are relative to it; 0 when None). window is
"A:B" as --window takes it, or a pair (A, B) with None for an open side;
None integrates over the whole grid. label is one name per selection (a str
for a single one). The definitions are those of `pdos help stats`: with T
the trapezoid rule on the grid points of the window, states = T[rho],
filled = T[rho] over E <= 0 (cut at 0 by linear interpolation), filling =
filled/states, centre c = T[E rho]/states, m_k = T[(E-c)^k rho]/states,
width = sqrt(m_2), skewness = m_3/m_2**1.5, kurtosis = m_4/m_2**2 (not the
excess), polarization = |n_up - n_down|/(n_up + n_down) at E_F on the whole
grid, on the up+down row of two spin components only.

The file is scanned once, with the GIL released. Raises PdosError for a
fault of the file, a selection off the grammar or one that matches nothing,
a label count that is not one per selection, or a window that keeps no
point; ValueError for a fermi or window that is not finite or in order.
threads is as for sum().)");

  // The function that _batch_task calls in the process where the task runs. That small Python
  // function is what gets pickled, by its name in this module.
  m.def("_batch_file", &pyd::batch_file_rows, py::arg("file"), py::arg("fermi"),
        py::arg("fermi_missing"), py::arg("selections"), py::arg("window") = py::none(),
        py::arg("labels") = py::none(), py::arg("threads") = py::none(),
        "The rows of one file as pdos batch --format jsonl writes them (one task of batch()).");
  // These names choose and order the columns of the DataFrame, so they must equal the keys of the
  // JSON rows: a key not listed is dropped, and a listed one without values gives an empty column.
  py::list columns;
  columns.append("file");
  for (const char* c : pdos::stats_columns) columns.append(c);
  columns.append("status");
  columns.append("message");
  m.attr("BATCH_COLUMNS") = columns;
  // The source runs in the module's own namespace, so what it defines becomes part of the module
  // and its __name__ is pdos_sum, the name that pickle looks up.
  py::dict scope = m.attr("__dict__");
  // Must follow the definitions of read, sum and stats, because the source takes those names and
  // rebinds them to its wrappers. A function that should pickle by name has to be defined above
  // and wrapped there.
  py::exec(pyd::batch_source, scope);
  // batch exists only once the source has run, so its text is attached afterwards.
  m.attr("batch").attr("__doc__") =
      R"(batch(paths, selections, *, executor=None, fermi=None, window=None, label=None, threads=None)

The rows of `pdos batch` for the files: for every file, selection and spin
component the columns of stats() with file first and status and message
last (BATCH_COLUMNS), in the order of paths. A pandas DataFrame when pandas
can be imported, else a list of dicts (empty values None). A file that
cannot be read or is damaged gives one row with status "error" and the
diagnostic of pdos in message; the others go on. A selection that matches
nothing in a file gives rows with states 0, the other values empty and a
note in message.

selections is a str or a list of str (the grammar of pdos sum); label one
name per selection. fermi is E_F for every file, or a mapping of path to
E_F (a path without an entry is that file's error); window as for stats().
executor is any concurrent.futures.Executor (a process pool, or the
get_executor() of a dask.distributed client): each file is one task, run
with threads=1 unless threads is given. Without it the files are read here,
one after the other.

    >>> from dask.distributed import Client
    >>> client = Client("tcp://scheduler:8786")
    >>> rows = pdos_sum.batch(paths, ["Fe:3d", "O:2p"], executor=client.get_executor())
)";
}
