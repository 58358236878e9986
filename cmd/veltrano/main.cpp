// Veltrano's entry point. The start-up logic grows into the full command line
// and single-instance handling; for now it answers the version query.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-version") == 0 || std::strcmp(a, "--version") == 0) {
      std::printf("Veltrano 1.0.2\n");
      return 0;
    }
  }
  return 0;
}
