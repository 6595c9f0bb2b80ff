/*
 * Starts the kiosk and hands its exit code to the system.
 */
#include "startup.h"

int main(int argc, char** argv)
{
    return run_kiosk(argc, argv);
}
