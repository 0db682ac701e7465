# The cipher and the password checksum, checked on the real encrypted tables and on tables that
# pxlib encrypts.
if(TARGET corvell_engine)
  set(corvell_crypto_libs corvell_engine)
  set(corvell_crypto_sources)
else()
  # Until the engine library exists, the cipher is compiled into the test on its own.
  set(corvell_crypto_libs corvell_base)
  set(corvell_crypto_sources ${PROJECT_SOURCE_DIR}/engine/crypto.cpp)
endif()
corvell_add_test(NAME crypto_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp ${corvell_crypto_sources}
  LIBS ${corvell_crypto_libs} corvell_pxfixture)
