// Writes a synthetic PDOS file for the benchmark. The output depends only on
// the options (the seed included), so every run of the benchmark reads the
// same bytes.
//
//   pdos_gen [--atoms N] [--orbitals N] [--points N] [--nspin N]
//            [--style fixed|e] [--seed N] [--mb N] [--realistic [--signed]]
//            OUTPUT
//
// Atoms take the species Fe, O and Ni in turn, so Fe holds about a third of
// the orbitals. --mb picks the number of atoms that gives about N megabytes
// (10^6 bytes) with the other options. Fixed values are written as %13.5f;
// e-style values as 0.12345E-01, right-aligned in 13 columns.
//
// By default every curve is one broad peak with noise. --realistic gives
// every orbital and spin component its own curve as a real file has it:
// a few bands on a smooth background, nonzero only within its bands (about
// 40 % of the energies, so about 60 % of the values are exact zeros), a
// fresh value at every point. With nspin 4 the components 3 and 4 are
// differences of two such curves (signed, as the spin components of a
// non-collinear file are); --signed makes every component a difference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "random.hpp"

namespace {

struct options {
  long atoms = 64;
  long orbitals = 24;  // per atom
  long points = 4800;
  long nspin = 2;
  bool e_style = false;
  std::uint64_t seed = 20240601;
  double mb = 0;
  bool realistic = false;
  bool all_signed = false;
  const char* output = nullptr;
};

using bench::next;
using bench::uniform;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pdos_gen [--atoms N] [--orbitals N] [--points N] [--nspin N]\n"
               "                [--style fixed|e] [--seed N] [--mb N] [--realistic [--signed]]\n"
               "                OUTPUT\n");
  std::exit(2);
}

long number(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < 0) usage();
  return v;
}

options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--atoms" && has_value) {
      o.atoms = number(argv[++i]);
    } else if (a == "--orbitals" && has_value) {
      o.orbitals = number(argv[++i]);
    } else if (a == "--points" && has_value) {
      o.points = number(argv[++i]);
    } else if (a == "--nspin" && has_value) {
      o.nspin = number(argv[++i]);
    } else if (a == "--seed" && has_value) {
      o.seed = static_cast<std::uint64_t>(number(argv[++i]));
    } else if (a == "--mb" && has_value) {
      o.mb = static_cast<double>(number(argv[++i]));
    } else if (a == "--style" && has_value) {
      std::string s = argv[++i];
      if (s != "fixed" && s != "e") usage();
      o.e_style = s == "e";
    } else if (a == "--realistic") {
      o.realistic = true;
    } else if (a == "--signed") {
      o.all_signed = true;
    } else if (a[0] != '-' && o.output == nullptr) {
      o.output = argv[i];
    } else {
      usage();
    }
  }
  if (o.output == nullptr || o.orbitals < 1 || o.points < 1 || o.nspin < 1 || o.nspin > 4 ||
      (o.all_signed && !o.realistic)) {
    usage();
  }
  if (o.mb > 0) {
    double per_atom = static_cast<double>(o.orbitals) *
                      (static_cast<double>(o.points) * static_cast<double>(13 * o.nspin + 1) + 140);
    o.atoms = std::lround(o.mb * 1e6 / per_atom);
    if (o.atoms < 1) o.atoms = 1;
  }
  return o;
}

// One value in 13 columns, in the chosen style.
int format_value(char* out, double v, bool e_style) {
  if (!e_style) return std::snprintf(out, 16, "%13.5f", v);
  // 1.2345E-02 becomes 0.12345E-01: the leading digit moves behind the point.
  char t[32];
  std::snprintf(t, sizeof t, "%.4E", v);
  const char* sign = t[0] == '-' ? "-" : "";
  const char* d = t[0] == '-' ? t + 1 : t;
  int exp = std::atoi(d + 7);
  if (v != 0) ++exp;
  char body[32];
  std::snprintf(body, sizeof body, "%s0.%c%.4sE%c%02d", sign, d[0], d + 2, exp < 0 ? '-' : '+',
                exp < 0 ? -exp : exp);
  return std::snprintf(out, 16, "%13s", body);
}

struct orbital_shape {
  int n, l, m, z;
};

// The first orbitals of a typical basis: s, p and d with two zetas, then
// a polarising p; more orbitals per atom repeat the list with n + 1.
orbital_shape shape(long k) {
  static const orbital_shape base[] = {
      {4, 0, 0, 1},  {4, 0, 0, 2},  {3, 1, -1, 1}, {3, 1, 0, 1},  {3, 1, 1, 1}, {3, 1, -1, 2},
      {3, 1, 0, 2},  {3, 1, 1, 2},  {3, 2, -2, 1}, {3, 2, -1, 1}, {3, 2, 0, 1}, {3, 2, 1, 1},
      {3, 2, 2, 1},  {3, 2, -2, 2}, {3, 2, -1, 2}, {3, 2, 0, 2},  {3, 2, 1, 2}, {3, 2, 2, 2},
      {4, 1, -1, 1}, {4, 1, 0, 1},  {4, 1, 1, 1},  {4, 1, -1, 2}, {4, 1, 0, 2}, {4, 1, 1, 2}};
  constexpr long count = sizeof base / sizeof base[0];
  orbital_shape s = base[k % count];
  s.n += static_cast<int>(k / count);
  return s;
}

// One orbital's curve of one spin component in the realistic mode: a few
// bands (Gaussians) on a smooth background that vanishes at the edges of
// the energy windows it lives in, and exactly zero outside them.
struct band_curve {
  struct window {
    double lo, hi, background;
  };
  struct band {
    double centre, width, height;
  };
  window windows[2];
  band bands[4];
  int band_count = 0;

  // Two windows covering about 40 % of [e0, e0 + span] between them.
  static band_curve make(std::uint64_t& state, double e0, double span) {
    band_curve c;
    double total = span * (0.34 + 0.12 * uniform(state));
    double first = total * (0.3 + 0.4 * uniform(state));
    double widths[2] = {first, total - first};
    double gap = (span - total) * uniform(state);
    double lo = e0 + (span - total - gap) * uniform(state);
    for (int w = 0; w < 2; ++w) {
      c.windows[w] = {lo, lo + widths[w], 0.05 + 0.6 * uniform(state)};
      lo += widths[w] + gap;
    }
    c.band_count = 2 + static_cast<int>(next(state) % 3);
    for (int b = 0; b < c.band_count; ++b) {
      const window& w = c.windows[b % 2];
      c.bands[b] = {w.lo + (w.hi - w.lo) * uniform(state), 0.1 + 0.8 * uniform(state),
                    0.3 + 2.5 * uniform(state)};
    }
    return c;
  }

  // The value at e (noise from state within the windows), and whether e is
  // in a window at all.
  double at(double e, std::uint64_t& state) const {
    for (const window& w : windows) {
      if (e <= w.lo || e >= w.hi) continue;
      double x = (e - w.lo) / (w.hi - w.lo);
      double v = w.background * std::sqrt(x * (1 - x));
      double edge = std::min(1.0, 8 * std::min(x, 1 - x));  // the bands fade at the edges
      for (int b = 0; b < band_count; ++b) {
        double d = (e - bands[b].centre) / bands[b].width;
        v += edge * bands[b].height * std::exp(-0.5 * d * d);
      }
      return v * (1 + 0.02 * (uniform(state) - 0.5));
    }
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  options o = parse(argc, argv);
  std::FILE* f = std::fopen(o.output, "wb");
  if (f == nullptr) {
    std::perror(o.output);
    return 1;
  }
  static char iobuf[1 << 20];
  std::setvbuf(f, iobuf, _IOFBF, sizeof iobuf);
  static const char* const species[] = {"Fe", "O", "Ni"};
  static const double positions[][3] = {{0.0, 0.0, 0.0}, {1.4, 1.4, 1.4}, {2.8, 0.0, 2.8}};

  std::fprintf(f, "<pdos>\n<nspin>%ld</nspin>\n<norbitals>%ld</norbitals>\n", o.nspin,
               o.atoms * o.orbitals);
  std::fprintf(f, "<npoints>%ld</npoints>\n<energy_values units=\"eV\">\n", o.points);
  const double e0 = -20.0;
  const double de = 30.0 / static_cast<double>(o.points);
  for (long i = 0; i < o.points; ++i) {
    std::fprintf(f, "        %12.5f\n", e0 + de * static_cast<double>(i));
  }
  std::fprintf(f, "</energy_values>\n");

  std::uint64_t state = o.seed;
  char line[128];
  long index = 0;
  for (long a = 1; a <= o.atoms; ++a) {
    long kind = (a - 1) % 3;
    for (long k = 0; k < o.orbitals; ++k) {
      orbital_shape sh = shape(k);
      const double* p = positions[kind];
      std::fprintf(f,
                   "<orbital\n index=\"%ld\"\n atom_index=\"%ld\"\n species=\"%s\"\n"
                   " position=\"%.6f %.6f %.6f\"\n n=\"%d\"\n l=\"%d\"\n m=\"%d\"\n z=\"%d\"\n>\n"
                   "<data>\n",
                   ++index, a, species[kind], p[0] + static_cast<double>(a), p[1], p[2], sh.n, sh.l,
                   sh.m, sh.z);
      // A band-like curve: one broad peak per orbital and spin, plus noise.
      double centre[4], width[4], height[4];
      for (long j = 0; j < o.nspin; ++j) {
        centre[j] = e0 + 30.0 * uniform(state);
        width[j] = 0.5 + 4.0 * uniform(state);
        height[j] = 0.2 + 4.0 * uniform(state);
      }
      // Or, realistic: curves of their own, differences of two for the
      // signed components (the second on the windows of the first, so that
      // the zeros stay exact).
      band_curve curves[4], minus[4];
      bool signed_spin[4] = {};
      if (o.realistic) {
        for (long j = 0; j < o.nspin; ++j) {
          curves[j] = band_curve::make(state, e0, 30.0);
          signed_spin[j] = o.all_signed || (o.nspin == 4 && j >= 2);
          minus[j] = band_curve::make(state, e0, 30.0);
          for (int w = 0; w < 2; ++w) {
            minus[j].windows[w].lo = curves[j].windows[w].lo;
            minus[j].windows[w].hi = curves[j].windows[w].hi;
          }
        }
      }
      for (long i = 0; i < o.points; ++i) {
        double e = e0 + de * static_cast<double>(i);
        int n = 0;
        for (long j = 0; j < o.nspin; ++j) {
          double v;
          if (o.realistic) {
            v = curves[j].at(e, state);
            if (signed_spin[j]) v -= minus[j].at(e, state);
          } else {
            double x = (e - centre[j]) / width[j];
            v = height[j] / (1.0 + x * x) + 0.01 * uniform(state);
          }
          n += format_value(line + n, v, o.e_style);
        }
        line[n++] = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(n), f);
      }
      std::fprintf(f, "</data>\n</orbital>\n");
    }
  }
  std::fprintf(f, "</pdos>\n");
  if (std::fclose(f) != 0) {
    std::perror(o.output);
    return 1;
  }
  return 0;
}
