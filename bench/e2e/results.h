// The figures of several runs of the same measurements, printed as one
// table with the least and the median value of each.
#ifndef BENCH_E2E_RESULTS_H_
#define BENCH_E2E_RESULTS_H_

#include <ostream>
#include <string>
#include <vector>

namespace e2e {

class Results {
 public:
  // Adds one run's value of the figure `name`; a figure's row is placed
  // where its first value was added.
  void add(const std::string& name, const std::string& unit, double value);
  // Starts a group of rows under `heading` (once, however many runs add to it).
  void section(const std::string& heading);

  void print(std::ostream& out) const;

 private:
  struct Row {
    std::string name;
    std::string unit;
    std::vector<double> values;
    bool heading = false;
  };
  std::vector<Row> rows_;
};

}  // namespace e2e

#endif  // BENCH_E2E_RESULTS_H_
