/*
 * Collects figures from repeated runs into ordered rows and prints one table of each figure's
 * least and median value. add appends a value to the row of that name, creating the row at the end
 * the first time the name is seen. section appends a heading row only once. So the order of rows
 * follows the first run's calls, and later runs only add values. print sorts a copy of each row's
 * values and writes fixed-width columns under one header line.
 */
#include "bench/e2e/results.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>

namespace e2e {
namespace {

constexpr int NAME_WIDTH = 62;
constexpr int VALUE_WIDTH = 12;

// Picks the precision by size: one decimal from 10 up and whole numbers from 100 up. Below 10 it
// uses three significant figures, so 12.34 prints "12.3" and 0.012345 prints "0.0123".
std::string formatted(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.3g", value);
  return text;
}

}  // namespace

void Results::add(const std::string& name, const std::string& unit, double value) {
  // Heading rows are skipped in the search, so a figure named like a heading still gets a row of
  // its own.
  auto row = std::find_if(rows_.begin(), rows_.end(),
                          [&](const Row& r) { return !r.heading && r.name == name; });
  if (row == rows_.end()) row = rows_.insert(rows_.end(), Row{name, unit, {}, false});
  row->values.push_back(value);
}

void Results::section(const std::string& heading) {
  const bool known = std::any_of(rows_.begin(), rows_.end(),
                                 [&](const Row& r) { return r.heading && r.name == heading; });
  if (!known) rows_.push_back(Row{heading, "", {}, true});
}

void Results::print(std::ostream& out) const {
  out << std::left << std::setw(NAME_WIDTH) << "measure" << std::right << std::setw(VALUE_WIDTH)
      << "min" << std::setw(VALUE_WIDTH) << "median"
      << "  unit\n";
  for (const Row& row : rows_) {
    if (row.heading) {
      out << row.name << "\n";
      continue;
    }
    std::vector<double> sorted = row.values;
    std::sort(sorted.begin(), sorted.end());
    // The lower middle value of an even count, so that it is a value measured.
    const double median = sorted[(sorted.size() - 1) / 2];
    // The two-space indent is taken off the name column's width, so the value columns line up with
    // the header.
    out << "  " << std::left << std::setw(NAME_WIDTH - 2) << row.name << std::right
        << std::setw(VALUE_WIDTH) << formatted(sorted.front()) << std::setw(VALUE_WIDTH)
        << formatted(median) << "  " << row.unit << "\n";
  }
}

}  // namespace e2e
