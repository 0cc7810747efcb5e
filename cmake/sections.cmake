# Each function and each datum in a section of its own, and those that nothing reaches left out at
# the link: the smaller program maps fewer pages at each start, which the self-contained one,
# whose C and C++ libraries share no page with other programs, pays for from cold memory.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
