// The one translation unit that holds asio's compiled implementation.
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>
