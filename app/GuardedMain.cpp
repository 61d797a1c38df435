/*
 * Runs the program's entry function in one try block, turning any exception that escapes into one
 * console error line and the failure code.
 */
#include "GuardedMain.h"

#include <exception>
#include <new>

#include "ConsolePrint.h"

int RunGuarded(int (*run)(int, char**), int argc, char** argv, int failureCode) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // This handler sits ahead of std::exception, from which bad_alloc derives, so that running
        // out of memory gets its own line.
        ConsolePrint("--> ERROR: out of memory!\n");
    } catch (const std::exception& error) {
        ConsolePrint("--> ERROR: %s\n", error.what());
    } catch (...) {
        ConsolePrint("--> ERROR: unexpected failure\n");
    }
    return failureCode;
}
