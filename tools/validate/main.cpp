// tfvalidate: the validator program.
#include "tfvalidate/validate.h"

int main(int argc, char** argv)
{
  return tfvalidate::Main(argc, argv);
}
