/*
 * Entry point: returns run_preview's result as the exit code.
 */
#include "preview.h"

int main(int argc, char** argv)
{
    return run_preview(argc, argv);
}
