#include "lib/run.hpp"

int main() { return tallyfox_lib::run(); }
