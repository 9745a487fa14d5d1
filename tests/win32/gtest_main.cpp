// The test programs' entry point in the Windows build. Under Wine, a process's own clean-up at
// exit (Tcl's and Tk's finalisers, DLL detach, the C runtime's) can stall for minutes after the
// last test has passed; a test program ends at once with its verdict instead, as the program
// itself ends (exit_immediately).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
