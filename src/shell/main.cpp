#include "shell/startup.h"

int main(int argc, char** argv)
{
    return sorvane::run_main(argc, argv);
}
