#include "installer/Module1.h"
#include "platform/db/journal.h"

int main(int argc, char **argv)
{
    // An archive among the files replaced has its journal settled as the main program does it.
    db::registerJournalSettling();
    return Module1::Main(argc, argv);
}
