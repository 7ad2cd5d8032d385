#pragma once
// The dataset layer: parameters and the datasets built on the host's dataset
// class. Applications include this one header.
#include "dataset/QdbDataset.h"
#include "dataset/QdbDatasetMessages.h"
#include "dataset/QdbParams.h"
