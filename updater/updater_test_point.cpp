// Named points inside the steps of the run that start no program of their
// own, where a test can stop or kill the run as it can at any program.
#include "updt_wait.h"

namespace {

void (*gTestPoint)(const char *point) = nullptr;

}  // namespace

void UPDTTestPointSet(void (*fn)(const char *point))
{
    gTestPoint = fn;
}

void UPDTTestPoint(const char *point)
{
    if (gTestPoint != nullptr) {
        gTestPoint(point);
    }
}
