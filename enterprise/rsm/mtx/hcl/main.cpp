/*
 * Entry point: returns the exit code of the main sequence.
 */
#include "enterprise/rsm/mtx/hcl/main_sequence.h"

int main(int argc, char** argv) {
    return Hcl::RunMainSequence(argc, argv);
}
