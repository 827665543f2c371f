// Program entry: hands the arguments to the application and returns its
// exit status.
#include "app/application.h"

int main(int argc, char** argv) { return qlpack::RunApplication(argc, argv); }
