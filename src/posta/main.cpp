#include "posta/PostaWindow.h"

int main(int argc, char** argv)
{
    return posta::RunWindow(argc, argv);
}
