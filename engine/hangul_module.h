// HangulModule: the engine's module, which makes the instances that answer
// the page. velt::CreateModule gives one; a host that runs several
// runtimes makes one itself and lends it to each of them.
#ifndef ENGINE_HANGUL_MODULE_H_
#define ENGINE_HANGUL_MODULE_H_

#include "dictionary/table_cache.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/velt_types.h"

// The module owns the table cache that its instances' dictionaries share,
// so that a table text is parsed once for every instance of the module,
// on whatever thread it runs. The module must outlive its instances; a
// table an instance handed on may outlive both.
class HangulModule final : public velt::Module {
 public:
  HangulModule() = default;

  // Safe on any thread: runtimes on several threads may share the module.
  velt::Instance* CreateInstance(VELT_Instance instance) override;

  // For hosts that parse tables before the first instance asks for them,
  // and for leak checks.
  TableCache& tables() { return tables_; }

 private:
  TableCache tables_;
};

#endif  // ENGINE_HANGUL_MODULE_H_
