/*
 * Installs the article, list and session command handlers into one command table by calling each
 * group's own registration function.
 */
#include "service/readercommands.h"

#include "service/articlecommands.h"
#include "service/listcommands.h"
#include "service/sessioncommands.h"

namespace bvk {

void RegisterReaderCommands(CommandTable& table) {
  RegisterArticleCommands(table);
  RegisterListCommands(table);
  RegisterSessionCommands(table);
}

}  // namespace bvk
