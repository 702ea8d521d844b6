// The floor of the shipped program's start: a program that does nothing,
// compiled and linked as the shipped program is (a static PIE with full
// RELRO), so that what it costs to start is what the loader, the C library
// and the relocation of a static PIE cost by themselves.
int main()
{
    return 0;
}
