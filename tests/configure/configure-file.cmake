# cmake -DIN=... -DOUT=... [-DNAME=value...] -P configure-file.cmake:
# configure_file(IN OUT @ONLY) with the variables given.
configure_file("${IN}" "${OUT}" @ONLY)
