// Marlowave Display: the receiver program.
#include <cstdio>

int main() {
    std::fprintf(stderr, "[main] bye\n");
    return 0;
}
