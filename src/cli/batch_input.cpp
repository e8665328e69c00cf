/*
 * Parses the texts that decide which files a batch takes and at which Fermi level. The list and
 * the Fermi table both go through each_line, whose callback stops at the first bad line and names
 * it; the shard parsers share the strict decimal readers. shard_positions then turns a checked
 * shard into list positions. A refused list or table may leave the entries before the bad line in
 * the caller's container.
 */
#include "cli/batch_input.hpp"

#include <charconv>
#include <set>

#include "analysis/window.hpp"
#include "select/words.hpp"

namespace pdos::cli {

namespace {

// Calls line(text, number) for each line of text, without its "\n" or
// "\r\n"; stops at the first false.
template <class F>
bool each_line(std::string_view text, F line) {
  // Counts blank lines too, so the numbers in messages match those of an editor.
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view l = text.substr(0, end);
    // A final newline leaves text empty and ends the loop: "a\n" is one line, not two.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!line(l, ++number)) return false;
  }
  return true;
}

// Digits only, with no sign or blanks. At most 18 digits keeps the value below 10^18, which fits a
// signed 64-bit integer, so signed_decimal can cast and negate it without overflow.
bool decimal(std::string_view t, std::size_t& v) {
  if (t.empty() || t.size() > 18) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc{} && r.ptr == t.data() + t.size();
}

bool signed_decimal(std::string_view t, long long& v) {
  bool negative = !t.empty() && t[0] == '-';
  std::size_t u = 0;
  if (!decimal(negative ? t.substr(1) : t, u)) return false;
  v = negative ? -static_cast<long long>(u) : static_cast<long long>(u);
  return true;
}

}  // namespace

bool parse_file_list(std::string_view text, std::vector<std::string>& files, std::string& why) {
  // Holds views into text rather than copies, which works because text outlives the call.
  std::set<std::string_view> seen;
  return each_line(text, [&](std::string_view l, std::size_t number) {
    if (l.empty()) return true;
    std::string at = "line " + std::to_string(number);
    if (l.find('\0') != std::string_view::npos) {
      why = at + ": a path holds no NUL byte";
      return false;
    }
    if (!seen.insert(l).second) {
      why = at + ": " + escaped(l) + " is listed twice";
      return false;
    }
    files.emplace_back(l);
    return true;
  });
}

bool parse_shard(std::string_view text, shard& s, std::string& why) {
  std::size_t slash = text.find('/');
  std::size_t i = 0, n = 0;
  // The split is at the first slash, so 1/2/3 is refused: "2/3" is not a decimal.
  if (slash == std::string_view::npos || !decimal(text.substr(0, slash), i) ||
      !decimal(text.substr(slash + 1), n)) {
    why = "--shard takes I/N, not \"" + escaped(text) + "\"";
    return false;
  }
  if (n == 0 || i >= n) {
    why = "--shard I/N needs 0 <= I < N, not \"" + escaped(text) + "\"";
    return false;
  }
  s = {i, n};
  return true;
}

// With ID 7, MIN 1, STEP 2 and COUNT 4 the distance from MIN is 6, giving index 3: shard 3/4. ID 6
// is refused, since its distance 5 is no multiple of the step.
bool slurm_shard(const std::function<std::optional<std::string>(const char*)>& env,
                 std::optional<shard>& s, std::string& said, std::string& why) {
  // Cleared first, so that true with an empty s means not being in an array, and the caller takes
  // the whole list.
  s.reset();
  std::optional<std::string> id = env("SLURM_ARRAY_TASK_ID");
  if (!id) return true;
  std::optional<std::string> count = env("SLURM_ARRAY_TASK_COUNT");
  if (!count) {
    why = "SLURM_ARRAY_TASK_ID is set without SLURM_ARRAY_TASK_COUNT (--shard I/N or --no-slurm)";
    return false;
  }
  std::optional<std::string> min = env("SLURM_ARRAY_TASK_MIN");
  std::optional<std::string> step = env("SLURM_ARRAY_TASK_STEP");
  long long vid = 0, vmin = 0, vstep = 1;
  std::size_t vcount = 0;
  auto bad = [&](const char* name, const std::string& value) {
    why = std::string(name) + " is not a decimal integer: \"" + escaped(value) + "\"";
    return false;
  };
  if (!signed_decimal(*id, vid)) return bad("SLURM_ARRAY_TASK_ID", *id);
  if (!decimal(*count, vcount) || vcount == 0) return bad("SLURM_ARRAY_TASK_COUNT", *count);
  if (min && !signed_decimal(*min, vmin)) return bad("SLURM_ARRAY_TASK_MIN", *min);
  if (step && (!signed_decimal(*step, vstep) || vstep <= 0)) {
    return bad("SLURM_ARRAY_TASK_STEP", *step);
  }
  long long from_min = vid - vmin;
  // The negative case is tested first, as the cast to an unsigned type would turn it into a huge
  // index. The last test keeps index below count, as parse_shard does.
  if (from_min < 0 || from_min % vstep != 0 ||
      static_cast<std::size_t>(from_min / vstep) >= vcount) {
    why = "SLURM_ARRAY_TASK_ID " + *id + " is not a task of the array (MIN " +
          std::to_string(vmin) + ", STEP " + std::to_string(vstep) + ", COUNT " + *count + ")";
    return false;
  }
  s = shard{static_cast<std::size_t>(from_min / vstep), vcount};
  said = "shard " + std::to_string(s->index) + "/" + std::to_string(s->count) +
         " from the Slurm array task " + *id + " (SLURM_ARRAY_TASK_ID; --no-slurm for all files)";
  return true;
}

// A list of 10 with shard 1/4 gives 1, 5, 9; an index beyond the list gives nothing. count must
// not be 0, or the loop would not advance; both shard parsers refuse 0.
std::vector<std::size_t> shard_positions(std::size_t count, const shard& s) {
  std::vector<std::size_t> out;
  for (std::size_t i = s.index; i < count; i += s.count) out.push_back(i);
  return out;
}

bool parse_fermi_table(std::string_view text, std::map<std::string, double>& table,
                       std::string& why) {
  return each_line(text, [&](std::string_view l, std::size_t number) {
    std::size_t first = l.find_first_not_of(" \t");
    if (first == std::string_view::npos || l[first] == '#') return true;
    std::string at = "line " + std::to_string(number);
    std::size_t last = l.find_last_not_of(" \t");
    l = l.substr(0, last + 1);
    // Splitting at the last blank lets a path hold blanks itself: "my run.dat  -1.5" gives the
    // path "my run.dat" and the energy -1.5.
    std::size_t gap = l.find_last_of(" \t");
    if (gap == std::string_view::npos) {
      why = at + ": expected PATH E_F, found \"" + escaped(l) + "\"";
      return false;
    }
    std::string_view value = l.substr(gap + 1);
    // Searching back from gap drops the whole run of blanks before the energy. If only blanks
    // precede it, the search gives npos, adding 1 wraps to 0, and the path is empty and refused
    // below.
    std::string_view path = l.substr(0, l.find_last_not_of(" \t", gap) + 1);
    // For an empty path the search returns npos; the min turns that into removing 0 characters.
    path.remove_prefix(std::min(path.size(), path.find_first_not_of(" \t")));
    double e = 0;
    if (path.empty() || !analysis::parse_energy(value, e)) {
      why = at + ": expected PATH E_F, found \"" + escaped(l) + "\"";
      return false;
    }
    if (!table.emplace(std::string(path), e).second) {
      why = at + ": " + escaped(path) + " is given twice";
      return false;
    }
    return true;
  });
}

}  // namespace pdos::cli
