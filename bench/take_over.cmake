qvn_add_bench(qvn_bench_take_over ${CMAKE_CURRENT_LIST_DIR}/TakeOverBench.cpp)
