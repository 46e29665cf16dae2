# Deterministic maths (modframe/detmath.h), header only.
tf_add_test(detmath_test SOURCES detmath_test.cpp LIBS modframe_abi)
