// The plug-in's face towards GIMP: the procedure name, one run's values and the
// interactive front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The registered name, the name run() checks, the data-store key, the UI program name
// and the dialog's window role.
inline constexpr char PROCEDURE_NAME[] = "gimp_plugin_shardweave";

// One run's values; also the eight-byte record read from the per-procedure data store.
struct FilterValues {
  int32_t nb_cell = 100;
  int32_t min_size = 3;
};
static_assert(sizeof(FilterValues) == 8 && std::is_trivially_copyable_v<FilterValues>);

// Shows the modal parameter dialog over `values`, the rows bounded as given, and
// returns true when the user pressed OK; `values` then holds what the rows show.
bool run_dialog(FilterValues* values, int32_t nb_cell_lower, int32_t nb_cell_upper,
                int32_t min_size_lower, int32_t min_size_upper);

