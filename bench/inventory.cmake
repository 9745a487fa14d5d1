oblenta_bench(inventory_bench ${CMAKE_CURRENT_SOURCE_DIR}/inventory_bench.cpp oblenta_inventory)
