// Compiles the precompiled header of its set (cmake/Precompiled.cmake); the
// program itself does nothing.
int main()
{
    return 0;
}
