#include "cli/batch_rows.hpp"

#include <limits>
#include <memory>
#include <sstream>

#include "analysis/window.hpp"
#include "select/input.hpp"
#include "select/multi_sum.hpp"
#include "select/stats_rows.hpp"
#include "select/stats_writer.hpp"

namespace pdos::cli {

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

}  // namespace pdos::cli

namespace pdos::cli {

const char* const batch_footer =
    "\nRows: for every file, selection and spin component, the columns of\n"
    "pdos stats --format csv with file first and status and message last:\n"
    "  file,curve,spin,states,filled,filling,centre,width,skewness,kurtosis,\n"
    "  polarization,status,message\n"
    "(JSON lines: one object a row with the same members). A file that cannot be\n"
    "read or is damaged gives one row with status error and the diagnostic in\n"
    "message; the other files go on. A selection that matches nothing in a file\n"
    "gives rows with states 0, the other values empty and a note in message.\n"
    "Rows go out in the order of the list, all rows of a file in one write, so a\n"
    "killed run leaves whole files only.\n"
    "\n--jobs N reads N files at a time (a file's own read-ahead is off then).\n"
    "--resume keeps the files of OUT whose rows are all ok, computes the others\n"
    "and rewrites OUT in list order; running it twice gives the same bytes.\n"
    "--shard I/N takes the files at positions I, I+N, ... of the list (from 0);\n"
    "without it (and without --no-slurm) a Slurm array task takes its shard from\n"
    "SLURM_ARRAY_TASK_ID, _COUNT, _MIN and _STEP and says so on standard error.\n"
    "--merge OUT --from LIST PART... joins the shards' outputs in list order; a\n"
    "file of LIST that no part or two parts hold is an error.\n"
    "\nExamples:\n"
    "  pdos batch -s Fe:3d -s O:2p --fermi-from fermi.txt --from list.txt -o rows.csv\n"
    "  pdos batch -s Fe:3d --from list.txt -o rows.csv --resume\n"
    "  pdos batch -s Fe:3d --from list.txt -o part-$SLURM_ARRAY_TASK_ID.csv\n"
    "  pdos batch --merge rows.csv --from list.txt part-*.csv\n"
    "\nExit status: 0 every file ok, 1 usage error (or a merge with a gap or a\n"
    "duplicate), 2 a file failed (the count on standard error) or the list, the\n"
    "table or the output cannot be read or written.\n";

}  // namespace pdos::cli
