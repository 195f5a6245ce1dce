/*
 * Prepares the process, then runs the program over descriptors 0, 1 and 2.
 */
#include "cli.h"
#include "startup.h"

int main(int argc, char** argv)
{
    qv::cli::prepareProcess();
    return qv::cli::run(qv::cli::arguments(argc, argv), 0, 1, 2);
}
