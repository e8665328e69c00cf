#include "select/batch_rows.hpp"

#include <limits>
#include <memory>
#include <sstream>

#include "analysis/window.hpp"
#include "select/input.hpp"
#include "select/multi_sum.hpp"
#include "select/stats_rows.hpp"
#include "select/stats_writer.hpp"
#include "select/words.hpp"

namespace pdos {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct batch_setup {
  std::vector<selection_expr> exprs;  // named, without =OUTPUT
  analysis::energy_window window;
  std::string window_text;
  row_format format = row_format::csv;
};

// The file's field as every row of it begins: a CSV text, or the "file"
// member of a JSON object with its value.
std::string file_field(const batch_setup& b, const std::string& path) {
  std::string out;
  if (b.format == row_format::csv) {
    append_csv_text(out, path);
  } else {
    out = "{\"file\": ";
    append_json_text(out, utf8_text(path));
  }
  return out;
}

void append_row(std::string& out, const batch_setup& b, const std::string& file,
                const stats_row* row, bool ok, const std::string& message) {
  out += file;
  if (b.format == row_format::csv) {
    out += ',';
    if (row != nullptr) {
      append_csv_fields(out, *row);
    } else {
      out += std::string(stats_columns.size() - 1, ',');
    }
    out += ok ? ",ok," : ",error,";
    append_csv_text(out, message);
  } else {
    if (row != nullptr) {
      out += ", ";
      append_json_members(out, *row);
    } else {
      for (const char* column : stats_columns) {
        out += ", \"";
        out += column;
        out += "\": null";
      }
    }
    out += ok ? ", \"status\": \"ok\", \"message\": " : ", \"status\": \"error\", \"message\": ";
    append_json_text(out, utf8_text(message));
    out += '}';
  }
  out += '\n';
}

// The sums of one job, for its files one after the other: set up for the
// selections once, cleared for each file.
struct batch_job {
  std::unique_ptr<multi_sum> sums;
  std::ostringstream notices;  // the scan's notices are not the row's
  // The read buffer, lent to each file's source: a buffer allocated for
  // each file lands elsewhere from file to file once the job keeps memory
  // of its own, and touches new pages each time.
  page_buffer buffer;
  std::size_t buffer_cap = 0;
};

// Lends the job's read buffer to a file's source while it is read.
struct lent_buffer {
  batch_job& job;
  source& src;
  lent_buffer(batch_job& j, source& s) : job(j), src(s) {
    src.spare = std::move(job.buffer);
    src.spare_cap = job.buffer_cap;
  }
  ~lent_buffer() {
    close_source(src);  // its reader's buffer becomes its spare
    job.buffer = std::move(src.spare);
    job.buffer_cap = src.spare_cap;
  }
  lent_buffer(const lent_buffer&) = delete;
  lent_buffer& operator=(const lent_buffer&) = delete;
};

item_result file_rows(const batch_setup& b, batch_job& job, const batch_file& f) {
  input_file in;
  lent_buffer lent(job, in.src);
  open_input(in, *f.path, f.plan);
  if (!job.sums) {
    // Default-initialised: every member has its initialiser, and the object
    // (the grid of the scan, some 80 KB) is not cleared twice.
    job.sums.reset(new multi_sum);
    for (const selection_expr& e : b.exprs) add_selection(*job.sums, e, nullptr);
  } else {
    next_file(*job.sums);
  }
  multi_sum& s = *job.sums;
  job.notices.str({});
  s.words = {&in, &job.notices};
  scan_sums(s, in);
  stats_table t = stats_of(s, f.fermi.value_or(0.0), b.window, b.window_text);
  std::size_t per_curve = spin_rows(s.st.g.nspin).size();
  const std::string file = file_field(b, *f.path);
  item_result r;
  for (std::size_t c = 0; c < s.exprs.size(); ++c) {
    std::string note;
    if (s.matched[c] == 0) {
      // in.shown is escaped already.
      note = "selection " + escaped(s.exprs[c].text) + " matches no orbital of " + in.shown;
    } else {
      r.tag |= std::uint64_t{1} << c;
    }
    for (std::size_t j = 0; j < per_curve; ++j) {
      stats_row& row = t.rows[c * per_curve + j];
      if (s.matched[c] == 0) {
        // Nothing summed: no states, and nothing else to tell.
        row.m.filled = row.m.filling = row.m.centre = row.m.width = nan;
        row.m.skewness = row.m.kurtosis = row.polarization = nan;
        row.m.states = 0;
      }
      append_row(r.bytes, b, file, &row, true, note);
    }
  }
  return r;
}

}  // namespace

batch_rows stats_batch_rows(const batch_options& opt, row_format format) {
  auto b = std::make_shared<batch_setup>();
  b->format = format;
  check_selection_count(opt.selections.size());
  for (const std::string& arg : opt.selections) {
    b->exprs.push_back(parse_or_stop(arg));
    if (b->exprs.back().output) {
      usage("batch writes one table: selections take no =OUTPUT (" + escaped(arg) + ")");
    }
  }
  name_curves(b->exprs, opt.labels);
  b->window_text = opt.window.value_or(":");
  std::string why;
  if (opt.window && !analysis::parse_window(*opt.window, b->window, why)) {
    usage("--window \"" + escaped(*opt.window) + "\": " + why);
  }
  batch_rows r;
  if (format == row_format::csv) {
    r.header = "file,";
    append_csv_header(r.header);
    r.header += ",status,message\n";
  }
  r.job = [b]() -> job_rows {
    auto job = std::make_shared<batch_job>();
    return [b, job](const batch_file& f) { return file_rows(*b, *job, f); };
  };
  r.error_row = [b](const std::string& path, const std::string& message) {
    std::string out;
    append_row(out, *b, file_field(*b, path), nullptr, false, message);
    return out;
  };
  return r;
}

item_result file_result(const job_rows& rows, const batch_rows& b, const batch_file& f) {
  item_result r;
  run_stop end = guarded([&] { r = rows(f); });
  if (end.status != 0) r = {b.error_row(*f.path, row_message(end)), false, 0};
  return r;
}

std::string row_message(const run_stop& s) {
  std::string d = diagnostic(s);
  const std::string prefix = "pdos: ";
  if (d.compare(0, prefix.size(), prefix) == 0) d.erase(0, prefix.size());
  for (std::size_t at = d.find('\n'); at != std::string::npos; at = d.find('\n', at)) {
    std::size_t cut = d.compare(at + 1, prefix.size(), prefix) == 0 ? prefix.size() : 0;
    d.replace(at, 1 + cut, "; ");
  }
  return d;
}

}  // namespace pdos
