#include "service/readercommands.h"

#include "service/articlecommands.h"
#include "service/listcommands.h"
#include "service/sessioncommands.h"

namespace bvk {

void RegisterReaderCommands() {
  RegisterArticleCommands();
  RegisterListCommands();
  RegisterSessionCommands();
}

}  // namespace bvk
