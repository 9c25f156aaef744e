"""Writes the installed framework's program schema as a FileDescriptorSet
(argument: the output file) and prints the schema's file name."""
import sys

import paddle.base.proto.framework_pb2 as framework_pb2
from google.protobuf import descriptor_pb2

files = descriptor_pb2.FileDescriptorSet()
seen = set()


def add(descriptor):
    if descriptor.name in seen:
        return
    seen.add(descriptor.name)
    for dep in descriptor.dependencies:
        add(dep)
    descriptor.CopyToProto(files.file.add())


add(framework_pb2.DESCRIPTOR)
with open(sys.argv[1], "wb") as f:
    f.write(files.SerializeToString())
print(framework_pb2.DESCRIPTOR.name)
