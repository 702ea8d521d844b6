/*
 * Passes the command line to UPDTMain and exits with whatever status it returns.
 */
#include "updt_settings.h"

int main(int argc, char *argv[])
{
    return UPDTMain(argc, argv);
}
