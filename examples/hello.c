/* hello [NAME]: greets the world, or the name given as its first argument. */
#include <trob.h>

int main(void) {
    char name[64];
    if (trob_argc() > 1 && trob_arg(1, name, sizeof name))
        trob_printf("Hello, %s!\n", name);
    else
        trob_print("Hello, world!\n");
    return 0;
}
