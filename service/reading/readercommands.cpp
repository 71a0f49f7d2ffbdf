/*
 * Installs the article, list and session command handlers, in that order, into one command table.
 */
#include "service/reading/readercommands.h"

#include "service/reading/articlecommands.h"
#include "service/reading/listcommands.h"
#include "service/reading/sessioncommands.h"

namespace bvk {

void RegisterReaderCommands(CommandTable& table) {
  RegisterArticleCommands(table);
  RegisterListCommands(table);
  RegisterSessionCommands(table);
}

}  // namespace bvk
