// enlister: registers an agent host with the management server.
#include <iostream>
#include <variant>

#include "enlister/command_line.h"
#include "enlister/failure.h"
#include "enlister/register.h"

int main(int argc, char** argv) {
  std::variant<enlister::RegisterArgs, int> parsed = enlister::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    return enlister::run_register(std::get<enlister::RegisterArgs>(parsed), std::cout);
  } catch (const enlister::Failure& failure) {
    std::cout.flush();
    std::cerr << enlister::format_report(failure) << std::flush;
    return 1;
  } catch (const std::exception& unexpected) {
    std::cout.flush();
    std::cerr << enlister::format_report(enlister::Failure(unexpected.what())) << std::flush;
    return 1;
  }
}
