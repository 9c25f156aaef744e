# The as-shipped build of the tree, shared by the scripts that build it (so
# they reuse one build folder): optimised at -O2, without debug information,
# which would only lengthen the build, and the large libraries compiled in
# unity groups (QY_UNITY_BUILD, cmake/Dependencies.cmake). Sourced, not run.
QY_SHIPPED_CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Release -DQY_UNITY_BUILD=ON
                       "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
                       "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
