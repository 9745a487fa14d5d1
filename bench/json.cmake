oblenta_bench(json_bench ${CMAKE_CURRENT_SOURCE_DIR}/json_bench.cpp oblenta_base oblenta_inventory)
