/*
 * Entry point: builds this build's identity, runs the program with it, and returns the exit status
 * that run gives back.
 */
#include "app/build_identity.hpp"
#include "app/run.hpp"

int main() { return tallyfox_lib::run(tallyfox_lib::build_identity()); }
