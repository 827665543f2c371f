// Program entry. Placeholder until the application lands: reports that the
// batch front end is not built yet.
#include <cstdio>

int main() {
  std::fprintf(stderr, "qlpack: the batch front end is not built yet\n");
  return 0;
}
