"""mvprob.dask: batches over dask arrays by row chunks, bit for bit the local
batch, on dask's local scheduler and on a dask.distributed cluster of two
worker processes (which import mvprob from PYTHONPATH, as ctest sets it)."""

import logging
import os

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")

import mvprob  # noqa: E402
import mvprob.dask  # noqa: E402
from conftest import FIELDS, bits  # noqa: E402

INF = np.inf

COV = np.array([[1.0, 0.5, 0.0, 0.2], [0.5, 2.0, 0.3, 0.0], [0.0, 0.3, 1.0, 0.4],
                [0.2, 0.0, 0.4, 1.5]])
MEAN = np.array([0.0, 1.0, -0.5, 0.0])


def limits(m, seed=4):
    rng = np.random.default_rng(seed)
    lower = rng.uniform(-2.0, 0.5, size=(m, 4))
    upper = lower + rng.uniform(0.5, 3.0, size=(m, 4))
    lower[rng.random((m, 4)) < 0.2] = -INF
    upper[rng.random((m, 4)) < 0.2] = INF
    lower[7, 2] = np.nan
    return lower, upper


def assert_same(r, local):
    assert type(r) is mvprob.Results and r.shape == local.shape
    for f in FIELDS:
        a, b = getattr(r, f), getattr(local, f)
        if a.dtype.kind == "f":
            assert bits(a).tolist() == bits(b).tolist(), f
        else:
            assert a.tolist() == b.tolist(), f


@pytest.mark.parametrize("chunks", [(1000, 4), (64, 4), (37, 2), (1, 4)])
def test_any_chunks_give_the_bits_of_the_local_batch(chunks):
    m = 1000 if chunks[0] != 1 else 40
    lower, upper = limits(m)
    local = mvprob.normal_probability(lower, upper, COV, MEAN, abs_tol=1e-4)
    r = mvprob.dask.normal_probability(da.from_array(lower, chunks=chunks), upper, COV, MEAN,
                                       abs_tol=1e-4)
    assert isinstance(r, mvprob.dask.DaskResults)
    assert all(isinstance(getattr(r, f), da.Array) for f in FIELDS)
    assert r.shape == (m,) and len(r) == m
    with dask.config.set(scheduler="threads"):
        assert_same(r.compute(), local)
    assert local.status[7] == "invalid_input" and local.message[7] == "lower[2] is not a number"


def test_fields_are_dask_arrays_that_compute_alone_too():
    lower, upper = limits(200)
    r = mvprob.dask.t_probability(da.from_array(lower, chunks=(50, 4)),
                                  da.from_array(upper, chunks=(80, 4)), COV, 5, MEAN)
    local = mvprob.t_probability(lower, upper, COV, 5, MEAN)
    with dask.config.set(scheduler="sync"):
        assert bits(r.value.compute()).tolist() == bits(local.value).tolist()
        assert r.status.compute().tolist() == local.status.tolist()
        assert_same(r.persist().compute(), local)


def test_bad_arguments_raise_at_once():
    lower = da.zeros((10, 2), chunks=(5, 2))
    with pytest.raises(ValueError, match=r"^cov\[1\]\[0\] = 2 gives the correlation 2"):
        mvprob.dask.normal_probability(lower, 1.0, [[1, 2], [2, 1]])
    with pytest.raises(ValueError, match=r"^df = 0: degrees of freedom must be a number > 0 \(or inf for the normal distribution\)$"):
        mvprob.dask.t_probability(lower, 1.0, np.eye(2), 0)
    with pytest.raises(ValueError, match="^lower and upper have 2 values per problem but cov is "
                                         "3 x 3$"):
        mvprob.dask.normal_probability(lower, 1.0, np.eye(3))
    with pytest.raises(ValueError, match=r"expected m x n limits"):
        mvprob.dask.normal_probability(da.zeros(3), 1.0, np.eye(3))
    with pytest.raises(ValueError, match="^method = 'fast'"):
        mvprob.dask.normal_probability(lower, 1.0, np.eye(2), method="fast")


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    # The workers are new processes: they find mvprob through PYTHONPATH.
    assert "PYTHONPATH" in os.environ
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=logging.ERROR,
                                       timeout=60)
    c = distributed.Client(cluster, timeout=60)
    yield c
    c.close()
    cluster.close()


def test_a_cluster_of_two_worker_processes_gives_the_bits_of_the_local_batch(client):
    pids = client.run(os.getpid)
    assert len(pids) == 2 and os.getpid() not in pids.values()
    lower, upper = limits(2000, seed=8)
    local = mvprob.normal_probability(lower, upper, COV, MEAN, abs_tol=1e-4)
    r = mvprob.dask.normal_probability(da.from_array(lower, chunks=(250, 4)),
                                       da.from_array(upper, chunks=(250, 4)), COV, MEAN,
                                       abs_tol=1e-4, threads=2)
    assert_same(r.compute(), local)     # the default scheduler is the client's
    # Both workers computed chunks.
    kept = r.persist()
    import distributed
    distributed.wait(kept.value)
    holders = client.who_has(kept.value)
    assert len({w for ws in holders.values() for w in ws}) == 2
    assert bits(kept.value.compute()).tolist() == bits(local.value).tolist()
    local_t = mvprob.t_probability(lower, upper, COV, 3, MEAN, abs_tol=1e-4)
    assert_same(mvprob.dask.t_probability(da.from_array(lower, chunks=(500, 4)), upper, COV, 3,
                                          MEAN, abs_tol=1e-4).compute(), local_t)
