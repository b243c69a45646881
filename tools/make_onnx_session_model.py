#!/usr/bin/python3
"""Writes the small ONNX model the session wrapper's tests run.

Inputs: "x" float32 [rows, cols], "ids" int64 [n], "counts" int32 [m].
Outputs: "doubled" = 2 * x, "ids_next" = ids + 1, "counts_neg" = -counts.

Usage: make_onnx_session_model.py <output.onnx>
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def build():
    two = numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two")
    one = numpy_helper.from_array(np.array(1, dtype=np.int64), "one")
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["doubled"]),
        helper.make_node("Add", ["ids", "one"], ["ids_next"]),
        helper.make_node("Neg", ["counts"], ["counts_neg"]),
    ]
    graph = helper.make_graph(
        nodes,
        "session_test",
        [
            helper.make_tensor_value_info("x", TensorProto.FLOAT, ["rows", "cols"]),
            helper.make_tensor_value_info("ids", TensorProto.INT64, ["n"]),
            helper.make_tensor_value_info("counts", TensorProto.INT32, ["m"]),
        ],
        [
            helper.make_tensor_value_info("doubled", TensorProto.FLOAT, ["rows", "cols"]),
            helper.make_tensor_value_info("ids_next", TensorProto.INT64, ["n"]),
            helper.make_tensor_value_info("counts_neg", TensorProto.INT32, ["m"]),
        ],
        initializer=[two, one],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
