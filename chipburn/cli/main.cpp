/*
 * Passes the arguments after the program name to RunChipburnCli and returns its status.
 */
#include "chipburn/cli/ChipburnCli.h"

#include <iostream>

int main(int argc, char** argv)
{
    return RunChipburnCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
