// Claims a block of loopback addresses, puts it in QX70_TEST_NET and in place of "@NET@" in the
// arguments, and runs the command with the claiming socket inherited: the block stays taken for
// as long as the command (or anything it starts) runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_addresses.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qx70-test-net COMMAND [ARGUMENT...]  (@NET@ becomes 127.a.b)\n");
        return 2;
    }
    int claim = -1;
    const std::string net = qx70_test::ClaimTestNet(true, claim);
    if (net.empty()) {
        std::perror("qx70-test-net: cannot claim a block of loopback addresses");
        return 1;
    }
    setenv("QX70_TEST_NET", net.c_str(), 1);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::string& argument : arguments)
        for (std::size_t at = argument.find("@NET@"); at != std::string::npos; at = argument.find("@NET@", at))
            argument.replace(at, 5, net);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    execvp(pointers[0], pointers.data());
    std::fprintf(stderr, "qx70-test-net: cannot run %s\n", pointers[0]);
    return 127;
}
