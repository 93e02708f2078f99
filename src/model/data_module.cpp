#include "model/data_module.h"

#include "driver/status_module.h"

namespace data_module {

int findpar(std::string_view name) {
  if (numparmnames <= 0) return 0;
  std::string_view wanted = status_module::trim_right(name.substr(0, std::min<std::size_t>(name.size(), 10)));
  for (int k = 1; k <= numparmnames; ++k)
    if (status_module::trim_right(parameterlist(k).text) == wanted) return k;
  return 0;
}

}  // namespace data_module
