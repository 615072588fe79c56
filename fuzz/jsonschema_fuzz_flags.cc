// Default libFuzzer flags of the jsonschema fuzz targets.
#include <vector>

// Schema evaluation reaches tens of thousands of coverage features per input,
// where libFuzzer's entropic schedule spends nearly all its time updating
// feature frequencies (50 runs a second instead of 2000). The default goes
// first so a command-line setting still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char entropic_off[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), entropic_off);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}
